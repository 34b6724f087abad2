import type { Account } from '../../account/account';

/** Shown while the sign-in restore at start has not answered. */
export function CheckingPanel() {
  return (
    <section class="login-panel">
      <div class="login-card">
        <h1>正在检查登录状态…</h1>
      </div>
    </section>
  );
}

export function SignInPanel({ account }: { account: Account }) {
  const register = account.mode.value === 'register';
  const busy = account.busy.value;
  const error = account.formError.value;
  let submitLabel = register ? '创建账户' : '安全登录';
  if (busy) submitLabel = register ? '正在创建…' : '正在登录…';

  return (
    <section class="login-panel">
      <form
        class="login-card"
        onSubmit={(event) => {
          // Reached only when the web view's own field checks passed.
          event.preventDefault();
          void account.submit();
        }}
      >
        <p class="login-caption">Parlivo · 语音识别＋翻译</p>
        <h1>{register ? '创建Parlivo账户' : '登录后开始实时字幕'}</h1>
        <label class="login-field">
          <span>邮箱</span>
          <input
            type="email"
            autocomplete="email"
            value={account.email.value}
            onInput={(event) => account.setEmail(event.currentTarget.value)}
          />
        </label>
        <label class="login-field">
          <span>密码</span>
          <input
            type="password"
            minLength={8}
            autocomplete={register ? 'new-password' : 'current-password'}
            value={account.password.value}
            onInput={(event) => account.setPassword(event.currentTarget.value)}
          />
        </label>
        {register && (
          <label class="login-field">
            <span>确认密码</span>
            <input
              type="password"
              minLength={8}
              autocomplete="new-password"
              value={account.confirmation.value}
              onInput={(event) => account.setConfirmation(event.currentTarget.value)}
            />
          </label>
        )}
        {error !== '' && <p class="login-error">{error}</p>}
        <button type="submit" class="record-button" disabled={busy}>
          {submitLabel}
        </button>
        <p class="login-switch">
          {register ? '已有账户？' : '还没有账户？'}
          <button
            type="button"
            onClick={() => account.switchMode(register ? 'login' : 'register')}
          >
            {register ? '返回登录' : '免费注册'}
          </button>
        </p>
      </form>
    </section>
  );
}
