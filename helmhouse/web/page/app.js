'use strict';
// The web console's page. Text from the server only ever goes into textContent.
(function () {
  const $ = (id) => document.getElementById(id);
  const stateNames = { running: '运行中', starting: '正在启动', stopping: '正在停止', stopped: '已停止', failed: '启动失败' };
  const phaseNames = { idle: '服务器已停止', starting: '正在启动', running: '正在运行', stopping: '正在停止' };
  const maxLogLines = 5000;
  let csrf = '';
  let status = null;
  let events = null;

  function show(loggedIn) {
    $('loginView').hidden = loggedIn;
    $('consoleView').hidden = !loggedIn;
    $('logout').hidden = !loggedIn;
  }

  async function call(method, path, body) {
    const headers = { 'X-CSRF-Token': csrf };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(path, { method, headers, credentials: 'same-origin', cache: 'no-store',
                         body: body === undefined ? undefined : JSON.stringify(body) });
  }

  function cell(row, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
  }

  function uptime(started) {
    if (!started) return '-';
    let s = Math.max(0, Math.floor((Date.now() - Date.parse(started)) / 1000));
    const d = Math.floor(s / 86400); s %= 86400;
    const h = Math.floor(s / 3600); s %= 3600;
    const m = Math.floor(s / 60); s %= 60;
    const hms = [h, m, s].map((v) => String(v).padStart(2, '0')).join(':');
    return d > 0 ? d + '天 ' + hms : hms;
  }

  function renderStatus() {
    if (!status) return;
    const phase = status.controller.phase;
    $('phase').textContent = phaseNames[phase] || phase;
    $('phase').dataset.phase = phase;
    $('startButton').disabled = phase !== 'idle';
    $('stopButton').disabled = phase === 'idle';
    const body = $('servers').tBodies[0];
    body.replaceChildren();
    for (const s of status.servers) {
      const row = document.createElement('tr');
      row.dataset.server = s.name;
      row.dataset.state = s.state;
      cell(row, s.name + (s.checked ? '' : ' (未选)'));
      cell(row, stateNames[s.state] || s.state, 'state-' + s.state);
      cell(row, s.pid === null ? '-' : String(s.pid));
      cell(row, s.state === 'running' ? uptime(s.started) : '-', 'uptime');
      cell(row, String(s.restarts));
      cell(row, s.last_exit === null ? '-' : s.last_exit);
      body.appendChild(row);
    }
  }

  function addLines(lines) {
    const log = $('log');
    const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 30;
    const text = lines.join('\n') + '\n';
    log.appendChild(document.createTextNode(text));
    while (log.childNodes.length > 1 && log.textContent.length > maxLogLines * 120) log.removeChild(log.firstChild);
    if (atBottom) log.scrollTop = log.scrollHeight;
  }

  async function loadTasks() {
    const response = await call('GET', '/api/tasks');
    if (response.status === 401) return signedOut();
    if (!response.ok) return;
    const tasks = (await response.json()).tasks;
    const body = $('tasks').tBodies[0];
    body.replaceChildren();
    for (const t of tasks) {
      const row = document.createElement('tr');
      cell(row, t.caption);
      cell(row, t.status);
      cell(row, t.next_run.replace('T', ' '));
      body.appendChild(row);
    }
    $('noTasks').hidden = tasks.length > 0;
  }

  function startStream() {
    if (events) events.close();
    $('log').replaceChildren();
    events = new EventSource('/api/events');
    let pending = [];
    let flush = null;
    events.onmessage = (e) => {
      pending.push(e.data);
      if (!flush) flush = setTimeout(() => { addLines(pending); pending = []; flush = null; }, 100);
    };
    events.addEventListener('status', (e) => { status = JSON.parse(e.data); renderStatus(); });
    events.addEventListener('dropped', (e) => { pending.push('… ' + e.data + ' 行日志未显示 …'); });
    events.onerror = async () => {
      // A closed session ends the stream: back to the login.
      const response = await call('GET', '/api/session');
      if (response.status === 401) signedOut();
    };
  }

  function signedOut() {
    if (events) { events.close(); events = null; }
    csrf = '';
    show(false);
    $('token').focus();
  }

  function signedIn(token) {
    csrf = token;
    show(true);
    startStream();
    loadTasks();
  }

  function ask(text) {
    return new Promise((resolve) => {
      const dialog = $('confirm');
      $('confirmText').textContent = text;
      dialog.returnValue = '';
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
      dialog.showModal();
    });
  }

  async function command(path, question) {
    $('commandError').textContent = '';
    if (!(await ask(question))) return;
    const response = await call('POST', path);
    if (response.status === 401) return signedOut();
    if (!response.ok) {
      const answer = await response.json().catch(() => ({ error: response.statusText }));
      $('commandError').textContent = '操作失败: ' + answer.error;
    }
  }

  $('loginForm').addEventListener('submit', async (e) => {
    e.preventDefault();
    $('loginError').textContent = '';
    $('loginButton').disabled = true;
    try {
      const response = await call('POST', '/api/login', { token: $('token').value.trim() });
      if (response.ok) {
        $('token').value = '';
        signedIn((await response.json()).csrf);
      } else if (response.status === 429) {
        $('loginError').textContent = '登录失败次数过多，请 ' + (response.headers.get('Retry-After') || '') + ' 秒后再试';
      } else {
        $('loginError').textContent = '令牌不正确';
      }
    } finally {
      $('loginButton').disabled = false;
    }
  });
  $('startButton').addEventListener('click', () => command('/api/start', '是否确认启动游戏服务器 ?'));
  $('stopButton').addEventListener('click', () => command('/api/stop', '是否确认停止游戏服务器 ?'));
  $('logout').addEventListener('click', async () => { await call('POST', '/api/logout'); signedOut(); });
  setInterval(() => {
    if (!status) return;
    for (const row of $('servers').tBodies[0].rows) {
      const s = status.servers.find((x) => x.name === row.dataset.server);
      if (s && s.state === 'running') row.querySelector('.uptime').textContent = uptime(s.started);
    }
  }, 1000);
  setInterval(() => { if (csrf) loadTasks(); }, 10000);

  call('GET', '/api/session').then(async (response) => {
    if (response.ok) signedIn((await response.json()).csrf);
    else signedOut();
  }, () => signedOut());
})();
