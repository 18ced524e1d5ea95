'use strict';
// Just enough DOM to run the face's browser scripts in node: elements with
// classes, attributes, styles, children, events and simple selectors, a
// window with a controllable clock and timers, and local storage.
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../../..');

class FakeEvent {
  constructor(type, init) {
    Object.assign(this, init || {});
    this.type = type;
    this.defaultPrevented = false;
    this.stopped = false;
  }
  preventDefault() { this.defaultPrevented = true; }
  stopPropagation() { this.stopped = true; }
}

function makeStyle() {
  const s = {};
  Object.defineProperties(s, {
    setProperty: { value(k, v) { this[k] = String(v); } },
    removeProperty: { value(k) { delete this[k]; } },
    getPropertyValue: { value(k) { return this[k] === undefined ? '' : String(this[k]); } }
  });
  return s;
}

class Listeners {
  constructor() { this.on = {}; }
  addEventListener(type, fn) { (this.on[type] = this.on[type] || []).push(fn); }
  removeEventListener(type, fn) { this.on[type] = (this.on[type] || []).filter((f) => f !== fn); }
  fire(e) { for (const fn of (this.on[e.type] || []).slice()) fn.call(this, e); }
}

class El extends Listeners {
  constructor(doc, tag) {
    super();
    this.ownerDocument = doc;
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.parentNode = null;
    this.attrs = {};
    this.style = makeStyle();
    this.text = '';
    this.value = '';
    this.captured = new Set();
    const self = this;
    this.classList = {
      add(...c) { const s = new Set(self.classes()); c.forEach((x) => s.add(x)); self.className = [...s].join(' '); },
      remove(...c) { self.className = self.classes().filter((x) => !c.includes(x)).join(' '); },
      contains(c) { return self.classes().includes(c); },
      toggle(c, on) {
        const want = on === undefined ? !this.contains(c) : !!on;
        if (want) this.add(c); else this.remove(c);
        return want;
      }
    };
  }
  classes() { return (this.attrs.class || '').split(/\s+/).filter(Boolean); }
  get className() { return this.attrs.class || ''; }
  set className(v) { this.attrs.class = String(v); }
  get id() { return this.attrs.id || ''; }
  set id(v) { this.attrs.id = String(v); }
  get title() { return this.attrs.title || ''; }
  set title(v) { this.attrs.title = String(v); }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return k in this.attrs ? this.attrs[k] : null; }
  hasAttribute(k) { return k in this.attrs; }
  removeAttribute(k) { delete this.attrs[k]; }
  appendChild(c) {
    if (c.parentNode) c.parentNode.removeChild(c);
    c.parentNode = this;
    this.children.push(c);
    return c;
  }
  removeChild(c) {
    this.children = this.children.filter((x) => x !== c);
    c.parentNode = null;
    return c;
  }
  get firstChild() { return this.children[0] || null; }
  get firstElementChild() { return this.children[0] || null; }
  get nextElementSibling() {
    if (!this.parentNode) return null;
    const sib = this.parentNode.children;
    return sib[sib.indexOf(this) + 1] || null;
  }
  get textContent() { return this.text + this.children.map((c) => c.textContent).join(''); }
  set textContent(v) { this.children.forEach((c) => { c.parentNode = null; }); this.children = []; this.text = String(v); }
  set innerHTML(v) { this.textContent = String(v).replace(/<[^>]*>/g, ''); this.html = String(v); }
  get innerHTML() { return this.html || this.text; }
  dispatchEvent(e) {
    if (!e.target) e.target = this;
    for (let n = this; n && !e.stopped; n = n.parentNode) n.fire(e);
    return !e.defaultPrevented;
  }
  focus() { this.ownerDocument.activeElement = this; }
  select() {}
  setPointerCapture(id) { this.captured.add(id); }
  releasePointerCapture(id) { this.captured.delete(id); }
  hasPointerCapture(id) { return this.captured.has(id); }
  matches(sel) {
    const m = /^([a-z]*)((?:[#.][\w-]+)*)$/i.exec(sel.trim());
    if (!m) throw new Error('selector not supported here: ' + sel);
    if (m[1] && m[1].toUpperCase() !== this.tagName) return false;
    for (const part of m[2].match(/[#.][\w-]+/g) || []) {
      if (part[0] === '#' && this.id !== part.slice(1)) return false;
      if (part[0] === '.' && !this.classes().includes(part.slice(1))) return false;
    }
    return true;
  }
  querySelectorAll(sel) {
    const out = [];
    const walk = (n) => n.children.forEach((c) => { if (c.matches(sel)) out.push(c); walk(c); });
    walk(this);
    return out;
  }
  querySelector(sel) { return this.querySelectorAll(sel)[0] || null; }
}

// A select's value follows its options.
function makeSelect(doc) {
  const s = new El(doc, 'select');
  let v = null;
  Object.defineProperty(s, 'value', {
    get() { return v !== null ? v : (s.children[0] ? s.children[0].value : ''); },
    set(x) { v = String(x); }
  });
  return s;
}

function createWindow(opts) {
  opts = opts || {};
  let clock = 0, timers = [], nextId = 1;
  const store = opts.storage === 'throw' ? null : new Map(Object.entries(opts.stored || {}));
  const win = new Listeners();
  const doc = new Listeners();
  doc.activeElement = null;
  doc.readyState = opts.readyState || 'complete';
  doc.createElement = (t) => (t === 'select' ? makeSelect(doc) : new El(doc, t));
  doc.createElementNS = (ns, t) => new El(doc, t);
  doc.documentElement = new El(doc, 'html');
  doc.head = doc.documentElement.appendChild(new El(doc, 'head'));
  doc.body = doc.documentElement.appendChild(new El(doc, 'body'));
  doc.getElementById = (id) => doc.documentElement.querySelector('#' + id);
  doc.querySelector = (s) => doc.documentElement.querySelector(s);
  doc.querySelectorAll = (s) => doc.documentElement.querySelectorAll(s);
  doc.currentScript = null;

  Object.assign(win, {
    document: doc,
    innerWidth: opts.width || 900,
    innerHeight: opts.height || 560,
    devicePixelRatio: 1,
    Event: FakeEvent,
    CustomEvent: FakeEvent,
    console,
    performance: { now: () => clock },
    setTimeout(fn, ms) { const id = nextId++; timers.push({ id, at: clock + (ms || 0), fn }); return id; },
    clearTimeout(id) { timers = timers.filter((t) => t.id !== id); },
    requestAnimationFrame() { return 0; },
    getComputedStyle(el) { return { zoom: el.style.zoom === undefined ? '1' : String(el.style.zoom), color: 'rgb(1, 2, 3)', getPropertyValue(k) { return k; } }; },
    localStorage: {
      getItem(k) { if (!store) throw new Error('denied'); return store.has(k) ? store.get(k) : null; },
      setItem(k, v) { if (!store) throw new Error('denied'); store.set(k, String(v)); }
    },
    dispatchEvent(e) { if (!e.target) e.target = win; win.fire(e); return !e.defaultPrevented; }
  });
  win.addEventListener = Listeners.prototype.addEventListener.bind(win);
  win.removeEventListener = Listeners.prototype.removeEventListener.bind(win);
  win.window = win;
  win.self = win;
  const ctx = vm.createContext(win);
  // A seeded Math.random: what the face draws by chance is then the same in
  // every run, so a check on it cannot pass or fail by luck.
  if (opts && opts.seed !== undefined) {
    vm.runInContext(`Math.random = (function () { let s = ${Number(opts.seed) >>> 0};
      return function () { s = (s * 1103515245 + 12345) % 2147483648; return s / 2147483648; }; })();`, ctx);
  }

  return {
    win, doc, ctx, store,
    el: (tag, attrs, parent) => {
      const e = doc.createElement(tag);
      for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
      (parent || doc.body).appendChild(e);
      return e;
    },
    load(rel) { vm.runInContext(fs.readFileSync(path.join(ROOT, rel), 'utf8'), ctx, { filename: rel }); },
    // The face's own scripts (not the twin's DSP), in the page's order.
    loadFace() {
      const page = fs.readFileSync(path.join(ROOT, 'web/saturator/index.html'), 'utf8');
      const names = [...page.matchAll(/<script src="(sat-[^"]+\.js)">/g)].map((m) => m[1]).filter((n) => n !== 'sat-dsp.js');
      if (!names.length) throw new Error('index.html names none of the face\'s scripts');
      for (const n of names) this.load('web/saturator/' + n);
    },
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        clock = due.at;
        due.fn();
      }
      clock = end;
    },
    now: () => clock,
    event: (type, init) => new FakeEvent(type, init)
  };
}

module.exports = { createWindow, FakeEvent, ROOT };
