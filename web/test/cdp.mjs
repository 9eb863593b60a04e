// A small client of Chromium's DevTools protocol over a pipe
// (--remote-debugging-pipe): the browser reads commands from its fd 3 and
// writes replies and events to its fd 4, each a JSON text ended by a NUL.
// It offers what the page's tests, benchmark and screenshots use: open a
// page, evaluate in it, click and type as a user does, pick files, select,
// and take screenshots. No port is opened and nothing is fetched.
import { spawn } from 'node:child_process';
import { renameSync, writeFileSync } from 'node:fs';

// Every command has a deadline: a browser that stops answering fails the
// call instead of hanging the test.
const COMMAND_TIMEOUT_MS = 600000;

class Connection {
  constructor(child) {
    this.child = child;
    this.nextId = 1;
    this.pending = new Map(); // id -> { resolve, reject, method, timer }
    this.listeners = new Map(); // sessionId ('' for the browser) -> Set of fn(method, params)
    this.closedWith = null;
    this.stderr = '';
    let buffered = '';
    child.stdio[4].setEncoding('utf8');
    child.stdio[4].on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        const text = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        this.receive(JSON.parse(text));
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-4000); });
    child.stdio[3].on('error', () => {}); // a write after the browser ended: reported by 'exit'
    child.on('exit', (code, signal) => this.fail(new Error(
      `Chromium ended (${signal ?? `exit status ${code}`}); its last words: ${this.stderr.trim().slice(-800)}`)));
    child.on('error', (e) => this.fail(e));
  }

  receive(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      clearTimeout(call.timer);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const fn of this.listeners.get(message.sessionId ?? '') ?? []) fn(message.method, message.params);
  }

  fail(error) {
    if (this.closedWith) return;
    this.closedWith = error;
    for (const call of this.pending.values()) {
      clearTimeout(call.timer);
      call.reject(error);
    }
    this.pending.clear();
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closedWith) return Promise.reject(this.closedWith);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer from Chromium in ${COMMAND_TIMEOUT_MS / 1000} s`));
      }, COMMAND_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, method, timer });
      this.child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  }

  listen(sessionId, fn) {
    if (!this.listeners.has(sessionId)) this.listeners.set(sessionId, new Set());
    this.listeners.get(sessionId).add(fn);
    return () => this.listeners.get(sessionId).delete(fn);
  }
}

// The call of `fn` (a function's source) with JSON arguments, as one
// expression evaluated in the page.
const callText = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Page {
  constructor(connection, sessionId) {
    this.connection = connection;
    this.sessionId = sessionId;
    this.handlers = { request: [], pageerror: [], console: [] };
    this.waiters = new Set(); // fn(method, params) of pending event waits
    connection.listen(sessionId, (method, params) => this.event(method, params));
    this.keyboard = { type: (text) => this.type(text) };
  }

  send(method, params) {
    return this.connection.send(method, params, this.sessionId);
  }

  event(method, params) {
    const emit = (name, value) => this.handlers[name].forEach((fn) => fn(value));
    if (method === 'Network.requestWillBeSent') emit('request', { url: () => params.request.url });
    else if (method === 'Runtime.exceptionThrown') {
      const d = params.exceptionDetails;
      emit('pageerror', d.exception?.description ?? d.text);
    } else if (method === 'Runtime.consoleAPICalled') {
      const text = params.args.map((a) => a.value ?? a.description ?? '').join(' ');
      emit('console', { type: () => params.type, text: () => text });
    } else if (method === 'Log.entryAdded') {
      emit('console', { type: () => params.entry.level, text: () => params.entry.text });
    }
    for (const fn of this.waiters) fn(method, params);
  }

  on(name, fn) {
    this.handlers[name].push(fn);
  }

  // The parameters of the next event `name`, listened for from now on.
  nextEvent(name, timeout = COMMAND_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
      const waiter = (method, params) => {
        if (method !== name) return;
        this.waiters.delete(waiter);
        clearTimeout(timer);
        resolve(params);
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`no ${name} in ${timeout / 1000} s`));
      }, timeout);
      this.waiters.add(waiter);
    });
  }

  async goto(url) {
    const loaded = this.nextEvent('Page.loadEventFired');
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error(`opening ${url}: ${errorText}`);
    await loaded;
  }

  async evaluateText(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression, awaitPromise: true, returnByValue: true, userGesture: true,
    });
    if (exceptionDetails) {
      throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  }

  evaluate(fn, ...args) {
    return this.evaluateText(callText(fn, args));
  }

  // fn(element, ...args) on the first element that `selector` finds.
  $eval(selector, fn, ...args) {
    return this.evaluateText(`((el, args) => {
      if (!el) throw new Error('no element matches ' + ${JSON.stringify(selector)});
      return (${fn})(el, ...args);
    })(document.querySelector(${JSON.stringify(selector)}), ${JSON.stringify(args)})`);
  }

  // Polls fn(...args) until it returns a truthy value, which it hands back.
  async waitForFunction(fn, { timeout = 30000, polling = 100 } = {}, ...args) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, ...args);
      if (value) return { jsonValue: async () => value };
      if (Date.now() > deadline) throw new Error(`waiting ${timeout / 1000} s for ${fn}`);
      await sleep(polling);
    }
  }

  // Mouse presses at the middle of the element, `count` of them as one
  // multiple click (3 selects a field's whole text).
  async click(selector, { count = 1 } = {}) {
    const { x, y } = await this.$eval(selector, (el) => {
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    for (let clickCount = 1; clickCount <= count; ++clickCount) {
      for (const type of ['mousePressed', 'mouseReleased']) {
        await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount });
      }
    }
  }

  // Key presses that type `text` into the focused element.
  async type(text) {
    for (const key of text) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, unmodifiedText: key });
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
    }
  }

  // Resolves to a chooser once the page opens a file dialog; its accept()
  // picks the files. Interception starts before this returns, so a click
  // issued after the call is caught.
  waitForFileChooser() {
    const opened = this.nextEvent('Page.fileChooserOpened');
    const intercepting = this.send('Page.setInterceptFileChooserDialog', { enabled: true });
    return intercepting.then(() => opened).then(({ backendNodeId }) => ({
      accept: (files) => this.send('DOM.setFileInputFiles', { files, backendNodeId }),
    }));
  }

  addScriptTag({ type = '', content }) {
    return this.evaluate((t, text) => {
      const script = document.createElement('script');
      if (t) script.type = t;
      script.textContent = text;
      document.head.appendChild(script);
    }, type, content);
  }

  // Chooses `value` in a <select>, as a user's choice: input, then change.
  select(selector, value) {
    return this.$eval(selector, (el, v) => {
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }

  setViewport({ width, height }) {
    return this.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  }

  // A PNG of the view, or of the whole page with fullPage; written whole or
  // not at all.
  async screenshot({ path, fullPage = false }) {
    const params = { format: 'png' };
    if (fullPage) {
      const { cssContentSize } = await this.send('Page.getLayoutMetrics');
      params.captureBeyondViewport = true;
      params.clip = { x: 0, y: 0, width: cssContentSize.width, height: cssContentSize.height, scale: 1 };
    }
    const { data } = await this.send('Page.captureScreenshot', params);
    const part = `${path}.part`;
    writeFileSync(part, Buffer.from(data, 'base64'));
    renameSync(part, path);
  }
}

class Browser {
  constructor(connection) {
    this.connection = connection;
  }

  async version() {
    return (await this.connection.send('Browser.getVersion')).product;
  }

  async newPage() {
    const { targetId } = await this.connection.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.connection.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this.connection, sessionId);
    await Promise.all(['Page.enable', 'Runtime.enable', 'Network.enable', 'Log.enable'].map((m) => page.send(m)));
    return page;
  }

  // Asks the browser to end, and ends it if it has not after five seconds.
  async close() {
    const child = this.connection.child;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    this.connection.send('Browser.close').catch(() => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
}

// Starts `executablePath` with `args` and a DevTools pipe; resolves once it
// answers.
export async function launchChromium(executablePath, args) {
  const child = spawn(executablePath, [...args, '--remote-debugging-pipe', 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
  });
  const connection = new Connection(child);
  const browser = new Browser(connection);
  try {
    await browser.version();
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  return browser;
}
