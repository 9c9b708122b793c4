// Vireloom Studio's page. The panel is built from the parameter table the server sends (the
// effect's own registration); every change goes to the server as "Name=Value", the host's own
// parser checks it, and the effect's panel update decides what is enabled.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const api = (path, params = {}) => {
  const q = new URLSearchParams(params);
  q.set('token', token);
  return `${path}?${q}`;
};

const studio = {
  state: null,
  rows: new Map(),       // parameter name -> {row, entry, set(value), error}
  frame: 0,
  frames: 1,
  fps: 24,
  playing: false,
  shownFrame: -1,
  shownBlob: null,       // the PNG of the frame on screen, as the server sent it
  shownScale: 0,
  firstScale: 0,         // the resolution of the first frame shown
  framesShown: 0,
  frameWaiters: [],
  valuesVersion: 0,      // value answers received so far
  shownVersion: -1,      // the values version of the frame on screen
};
window.studio = studio;

// ---- Messages ---------------------------------------------------------------------------------

function say(text, ok = false) {
  const m = $('message');
  m.textContent = text || '';
  m.className = ok ? 'ok' : '';
}

// ---- Values -----------------------------------------------------------------------------------

let pending = new Map();  // name -> value text waiting to be sent
let sending = false;

function send(name, value) {
  pending.set(name, value);
  flush();
}

async function flush() {
  if (sending || pending.size === 0) return;
  sending = true;
  const batch = pending;
  pending = new Map();
  const lines = [...batch].map(([n, v]) => `${n}=${v}`).join('\n');
  try {
    const r = await fetch(api('/api/set'), {method: 'POST', body: lines, headers: {'Content-Type': 'text/plain'}});
    const st = await r.json();
    const failed = st.error ? [...batch.keys()].find((n) => st.error.startsWith(n)) : null;
    for (const n of batch.keys()) showError(n, n === failed ? st.error : '');
    if (st.error && !failed) say(st.error); else if (!st.error) say('');
    applyState(st, batch);
    // A refused value leaves the parameter as it was, and its control shows that again.
    const kept = failed && st.params.find((p) => p.name === failed);
    if (kept) studio.rows.get(failed).set(kept.value);
    studio.valuesVersion++;
    if ($('compare').checked) compareView();
  } catch (e) {
    say(`the studio server does not answer (${e.message})`);
  }
  sending = false;
  requestFrame();
  flush();
  notify();
}

function showError(name, text) {
  const r = studio.rows.get(name);
  if (!r) return;
  r.error.textContent = text;
  r.error.hidden = !text;
  r.row.querySelectorAll('input').forEach((i) => i.classList.toggle('bad', !!text));
}

// Values and enabled states from the server; the control being used keeps what the user has.
function applyState(st, keep = new Map()) {
  studio.state = st;
  studio.frames = st.frames;
  studio.fps = st.fps;
  $('scrub').max = String(st.frames - 1);
  if (studio.frame >= st.frames) setFrame(st.frames - 1);
  for (const p of st.params) {
    const r = studio.rows.get(p.name);
    if (!r) continue;
    r.row.classList.toggle('disabled', !p.enabled);
    r.row.querySelectorAll('input, select').forEach((c) => { c.disabled = !p.enabled; });
    r.row.dataset.enabled = p.enabled ? '1' : '0';
    r.label.textContent = p.animated ? `${p.name} (animated)` : p.name;
    if ('value' in p && !keep.has(p.name) && !r.row.contains(document.activeElement)) r.set(p.value);
  }
  $('gpu-switch').hidden = !st.gpu_available;
  $('gpu').checked = st.gpu;
  if (st.out_dir) $('out-dir').textContent = `Saved into ${st.out_dir}`;
  showSheet();
  showBackground();
}

// ---- The panel --------------------------------------------------------------------------------

function decimals(p) { return p.type === 'float_slider' ? p.precision : 0; }

function makeRow(p) {
  const row = document.createElement('div');
  row.className = 'row' + (p.supervise ? ' supervised' : '');
  row.dataset.name = p.name;
  const label = document.createElement('span');
  label.className = 'label';
  label.textContent = p.name;
  label.title = p.name;
  const control = document.createElement('span');
  control.className = 'control';
  const error = document.createElement('div');
  error.className = 'error';
  error.hidden = true;
  row.append(label, control, error);
  const entry = {row, entry: p, error, label, set: () => {}};
  // Each control is made into `control` and gives back the function that shows a value.
  if (p.type === 'popup') {
    entry.set = popupControl(p, control);
  } else if (p.type === 'float_slider' || p.type === 'slider' || p.type === 'angle') {
    entry.set = sliderControl(p, control);
  } else if (p.type === 'checkbox') {
    entry.set = checkboxControl(p, control);
  } else if (p.type === 'color') {
    entry.set = colorControl(p, control);
  }
  studio.rows.set(p.name, entry);
  return row;
}

function popupControl(p, control) {
  const sel = document.createElement('select');
  sel.setAttribute('aria-label', p.name);
  p.items.forEach((item) => sel.add(new Option(item, item)));
  sel.addEventListener('change', () => send(p.name, sel.value));
  control.append(sel);
  return (v) => { sel.value = v; };
}

function sliderControl(p, control) {
  const range = document.createElement('input');
  range.type = 'range';
  const lo = p.type === 'angle' ? 0 : p.slider_min;
  const hi = p.type === 'angle' ? 360 : p.slider_max;
  range.min = String(lo);
  range.max = String(hi);
  range.step = p.type === 'float_slider' ? String(Math.pow(10, -p.precision)) : '1';
  range.setAttribute('aria-label', p.name);
  const box = document.createElement('input');
  box.className = 'number';
  box.setAttribute('aria-label', `${p.name} value`);
  box.title = p.type === 'angle' ? 'degrees, any number' : `valid ${p.valid_min} to ${p.valid_max}`;
  const unit = document.createElement('span');
  unit.className = 'unit';
  unit.textContent = p.percent ? '%' : p.type === 'angle' ? '\u00b0' : '';
  // The slider covers its travel; the box takes any value of the valid range.
  range.addEventListener('input', () => {
    box.value = Number(range.value).toFixed(decimals(p));
    send(p.name, box.value);
  });
  const typed = () => {
    const t = box.value.trim();
    if (t === '') return;
    const x = Number(t);
    if (Number.isFinite(x)) range.value = String(Math.min(hi, Math.max(lo, x)));
    send(p.name, t);
  };
  box.addEventListener('change', typed);
  box.addEventListener('keydown', (e) => { if (e.key === 'Enter') { typed(); box.blur(); } });
  control.append(range, box, unit);
  return (v) => {
    const x = Number(v);
    range.value = String(Math.min(hi, Math.max(lo, x)));
    // Shown as the panel shows it: the parameter's decimal places, unless typed more precisely.
    const fixed = x.toFixed(decimals(p));
    box.value = Number(fixed) === x ? fixed : String(x);
  };
}

function checkboxControl(p, control) {
  const lab = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.setAttribute('aria-label', p.name);
  box.addEventListener('change', () => send(p.name, box.checked ? 'on' : 'off'));
  lab.append(box, ` ${p.label}`);
  control.append(lab);
  return (v) => { box.checked = v === 'on'; };
}

function colorControl(p, control) {
  const pick = document.createElement('input');
  pick.type = 'color';
  pick.setAttribute('aria-label', p.name);
  pick.addEventListener('input', () => send(p.name, pick.value));
  control.append(pick);
  return (v) => {
    pick.value = '#' + v.split(',').map((c) => Number(c).toString(16).padStart(2, '0')).join('');
  };
}

function buildPanel(st) {
  const root = $('controls');
  root.textContent = '';
  const stack = [root];
  for (const p of st.params) {
    const into = stack[stack.length - 1];
    if (p.type === 'group_start') {
      const d = document.createElement('details');
      d.open = !p.start_collapsed;
      d.dataset.group = p.name;
      const s = document.createElement('summary');
      s.textContent = p.name;
      const body = document.createElement('div');
      body.className = 'group-body';
      d.append(s, body);
      into.append(d);
      stack.push(body);
    } else if (p.type === 'group_end') {
      if (stack.length > 1) stack.pop();
    } else if (p.type === 'no_data') {
      const h = document.createElement('div');
      h.className = 'header-row';
      const img = document.createElement('img');
      img.alt = p.name;
      img.src = api('/api/header');
      h.append(img);
      into.append(h);
    } else {
      into.append(makeRow(p));
      if (p.name === 'Character Set') {
        const sheet = document.createElement('div');
        sheet.className = 'row sheet';
        const img = document.createElement('img');
        img.id = 'charset-sheet';
        img.alt = 'the glyphs of the chosen character set';
        sheet.append(img);
        into.append(sheet, glyphMaker());
      }
    }
  }
}

// ---- Your characters: a glyph pack made from a font of the output folder ----------------------

function glyphMaker() {
  const box = document.createElement('div');
  box.className = 'row glyph-maker';
  box.innerHTML = `<div class="label">Your characters</div>
    <div class="maker">
      <select id="glyph-font" aria-label="Font file in the output folder"></select>
      <input id="glyph-text" aria-label="Characters" placeholder="characters" maxlength="4096">
      <div class="control"><input id="glyph-name" aria-label="Set name" placeholder="set name">
        <button id="make-glyphs" title="Draw the characters from the font into NAME.vlglyphs in the output folder and use that set">Make</button></div>
      <div id="glyph-error" class="error" hidden></div>
    </div>`;
  box.querySelector('#glyph-font').addEventListener('focus', () => listFonts());
  box.querySelector('#make-glyphs').addEventListener('click', () => makeGlyphs());
  return box;
}

async function listFonts(chosen) {
  const select = $('glyph-font');
  if (!select) return;
  const r = await fetch(api('/api/fonts'));
  const fonts = r.ok ? (await r.json()).fonts : [];
  if (typeof chosen !== 'string') chosen = select.value;
  select.textContent = '';
  for (const f of fonts) select.append(new Option(f, f, false, f === chosen));
  if (!fonts.length) select.append(new Option('(no .ttf .otf .ttc .t1 .pfb in the output folder)', ''));
}

function glyphError(text) {
  const e = $('glyph-error');
  e.textContent = text || '';
  e.hidden = !text;
}

async function makeGlyphs(force = false) {
  const font = $('glyph-font').value, text = $('glyph-text').value, name = $('glyph-name').value.trim();
  glyphError('');
  $('make-glyphs').disabled = true;
  say('drawing the glyphs…', true);
  let r;
  try {
    r = await postJson('/api/glyphs', {font, text, name, force});
  } finally {
    $('make-glyphs').disabled = false;
  }
  if (r.status === 409 && r.body.exists) {
    say('');
    if (confirm(`${r.body.error} in the output folder. Overwrite it?`)) return makeGlyphs(true);
    return;
  }
  if (r.status !== 200) {
    say('');
    return glyphError(r.body.error || 'the pack was not made');
  }
  // A new pack: the popup holds its set, so the panel is built again with what the user had.
  const open = new Set([...document.querySelectorAll('details[data-group]')].filter((d) => d.open).map((d) => d.dataset.group));
  buildPanel(r.body);
  document.querySelectorAll('details[data-group]').forEach((d) => { d.open = open.has(d.dataset.group); });
  applyState(r.body);
  $('glyph-text').value = text;
  $('glyph-name').value = name;
  studio.valuesVersion++;
  say(`${r.body.glyphs} glyphs, set "${name}", in ${r.body.made}`, true);
  listFonts(font);
  requestFrame();
}

function showSheet() {
  const img = $('charset-sheet');
  const p = studio.state && studio.state.params.find((q) => q.name === 'Character Set');
  if (!img || !p) return;
  const set = String(p.items.indexOf(p.value));
  if (img.dataset.set !== set) {
    img.dataset.set = set;
    img.src = api('/api/sheet', {set});
  }
}

// ---- The preview ------------------------------------------------------------------------------

let latest = 0;       // the newest frame request
let requested = -1;   // its frame number
let inFlight = 0;     // requests not yet answered
let want = true;
let fpsTimes = [];
let playStart = 0, playFrom = 0;
let trips = [];       // the last playing frames' round trips, ms
let named = -1;       // the next frame the last playing request named, which renders ahead

// ---- Resolution and background ----------------------------------------------------------------

// "Auto" is the largest resolution whose frames keep the clip's rate on this machine. It starts
// at Half, a quarter of Full's work, so the first picture comes soon and shows the host's blocky
// Half. While playing it judges by the round trips of the frames (request to bytes, the render
// and its encoding): when the typical one at this resolution takes longer than a frame lasts, it
// steps down; when the next larger resolution would take under 85 % of a frame (its own typical
// time if it was tried with these values, else three times this one's), it steps up.
const kScaleNames = {1: 'Full', 2: 'Half', 4: 'Quarter'};
const autoRes = {scale: 2, times: [], tried: new Map()};  // tried: scale -> {ms, version}

function scale() {
  const v = $('scale').value;
  return v === 'auto' ? autoRes.scale : Number(v);
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function frameTimed(sc, version, ms) {
  if ($('scale').value !== 'auto' || !studio.playing || sc !== autoRes.scale) return;
  autoRes.times.push(ms);
  if (autoRes.times.length > 5) autoRes.times.shift();
  if (autoRes.times.length < 3) return;
  const typical = median(autoRes.times);
  autoRes.tried.set(sc, {ms: typical, version});
  const frameMs = 1000 / studio.fps;
  const larger = autoRes.tried.get(sc / 2);
  const largerMs = larger && larger.version === version ? larger.ms : 3 * typical;
  if (typical > frameMs && sc < 4) chooseAuto(sc * 2);
  else if (sc > 1 && largerMs < 0.85 * frameMs) chooseAuto(sc / 2);
}

function chooseAuto(sc) {
  autoRes.scale = sc;
  autoRes.times = [];
  $('scale').options[0].textContent = `Auto (${kScaleNames[sc]})`;
  requestFrame();
}

// What the frame's transparency shows: the page's presentation alone, never sent to the effect.
function showBackground() {
  const viewer = $('viewer');
  viewer.dataset.background = $('background').value;
  const p = studio.state && studio.state.params.find((q) => q.name === 'Background Color');
  if (p && p.value) viewer.style.setProperty('--effect-background', `rgb(${p.value})`);
}

function setFrame(n) {
  studio.frame = Math.max(0, Math.min(studio.frames - 1, n));
  $('scrub').value = String(studio.frame);
  $('time').textContent = `${(studio.frame / studio.fps).toFixed(2)} s  (frame ${studio.frame})`;
}

// A new frame is wanted: asked for at once; an older request still rendering is superseded by
// it on the server, which stops that render through the host's abort callback.
function requestFrame() {
  want = true;
  if (inFlight === 0 || !studio.playing) pump();
}

async function pump() {
  if (!want) return;
  want = false;
  const id = ++latest;
  const n = studio.frame;
  requested = n;
  const sc = scale();
  const version = studio.valuesVersion;
  inFlight++;
  const asked = performance.now();
  const params = {n, scale: sc};
  named = -1;
  if (studio.playing) named = params.next = frameAfter(n, asked);
  let r;
  try {
    r = await fetch(api('/api/frame', params));
  } catch (e) {
    inFlight--;
    say(`the studio server does not answer (${e.message})`);
    return;
  }
  let blob = null;
  if (r.status === 200) {
    blob = await r.blob();
    const trip = performance.now() - asked;
    if (studio.playing) {
      trips.push(trip);
      if (trips.length > 5) trips.shift();
    }
    frameTimed(sc, version, trip);
  } else if (r.status === 409) {
    // Requests may reach the server out of order: when an older one superseded the newest,
    // the newest is asked for again.
    if (id === latest) want = true;
  } else {
    const e = await r.json().catch(() => ({}));
    say(e.error || `frame ${n}: error ${r.status}`);
  }
  inFlight--;
  // The next frame renders while this one is decoded.
  if (studio.playing) advance();
  if (want && inFlight === 0) pump();
  if (blob) await show(blob, n, sc, version, id);
}

let shownId = 0;

async function show(blob, n, sc, version, id) {
  const img = $('preview');
  const url = URL.createObjectURL(blob);
  // Decoded off screen, so a frame appears whole and a later one is never replaced by an
  // earlier one still decoding.
  const next = new Image();
  next.src = url;
  await next.decode().catch(() => {});
  if (id < shownId) {
    URL.revokeObjectURL(url);
    return;
  }
  shownId = id;
  await new Promise((done) => { img.onload = done; img.onerror = done; img.src = url; });
  if (img.dataset.url) URL.revokeObjectURL(img.dataset.url);
  img.dataset.url = url;
  // Shown at the composition's size whatever the preview resolution.
  if (studio.state) img.style.width = `${studio.state.width}px`;
  studio.shownFrame = n;
  studio.shownBlob = blob;
  studio.shownScale = sc;
  studio.shownVersion = version;
  if (studio.framesShown === 0) studio.firstScale = sc;
  studio.framesShown++;
  const now = performance.now();
  fpsTimes.push(now);
  while (fpsTimes.length && now - fpsTimes[0] > 1000) fpsTimes.shift();
  if (studio.playing) $('fps').textContent = `${fpsRate().toFixed(1)} fps`;
  notify();
}

// Frames shown per second over the last second.
function fpsRate() {
  const n = fpsTimes.length;
  return n > 1 ? (n - 1) * 1000 / (fpsTimes[n - 1] - fpsTimes[0]) : 0;
}

// Wakes whoever waits for the next frame or answer.
function notify() {
  const waiters = studio.frameWaiters;
  studio.frameWaiters = [];
  waiters.forEach((w) => w());
}

// Playing: the frame the clock will have reached when frame n, asked for now, has come (after a
// round trip like the last few), and at least the one after n. The server renders it while it
// sends n, and hands it out if it is asked for with nothing changed in between.
function frameAfter(n, asked) {
  const trip = trips.length ? median(trips) : 0;
  const at = playFrom + Math.floor((asked + trip - playStart) / 1000 * studio.fps);
  const after = ((at % studio.frames) + studio.frames) % studio.frames;
  return after === n ? (n + 1) % studio.frames : after;
}

// Playing: the frame the clock has reached, never sooner than its time; or the frame named
// ahead when the clock has just passed it (by one frame): that one is ready, where the clock's
// would be rendered from the start and be late in turn.
function advance() {
  const elapsed = (performance.now() - playStart) / 1000;
  let target = (playFrom + Math.floor(elapsed * studio.fps)) % studio.frames;
  if (named >= 0 && (named + 1) % studio.frames === target) target = named;
  if (target === requested) {
    const wait = ((Math.floor(elapsed * studio.fps) + 1) / studio.fps - elapsed) * 1000;
    setTimeout(() => { if (studio.playing) advance(); }, Math.max(1, wait));
    return;
  }
  setFrame(target);
  want = true;
  if (inFlight === 0) pump();
}

function play(on) {
  studio.playing = on;
  $('play').textContent = on ? 'Pause' : 'Play';
  if (on) {
    playStart = performance.now();
    playFrom = studio.frame;
    fpsTimes = [];
    trips = [];
    advance();
  } else {
    $('fps').textContent = `${fpsRate().toFixed(1)} fps`;
  }
}

// For tests: the next frame on screen; the moment when every value sent has been answered and
// the frame on screen shows them at the current frame and resolution.
studio.nextFrame = () => new Promise((done) => studio.frameWaiters.push(done));
studio.settle = async () => {
  for (;;) {
    if (!sending && pending.size === 0 && studio.shownVersion === studio.valuesVersion &&
        studio.shownFrame === studio.frame && studio.shownScale === scale()) return true;
    await new Promise((done) => { studio.frameWaiters.push(done); setTimeout(done, 100); });
  }
};
studio.play = (on) => play(on);
studio.goTo = (n) => { setFrame(n); requestFrame(); };

// The loop's last frame beside its first: where a loop repeats exactly, the clip runs on from
// one to the other. Asked for again while playback frames supersede them.
let compareBusy = false;
async function compareView() {
  const on = $('compare').checked;
  $('compare-view').hidden = !on;
  if (!on || compareBusy) return;
  compareBusy = true;
  for (const [id, n] of [['last-frame', studio.frames - 1], ['first-frame', 0]]) {
    for (let tries = 0; tries < 20; tries++) {
      const r = await fetch(api('/api/frame', {n, scale: scale()}));
      if (r.status === 200) {
        $(id).src = URL.createObjectURL(await r.blob());
        break;
      }
      if (r.status !== 409) break;
    }
    if (studio.state) $(id).style.width = `${studio.state.width / 2}px`;
  }
  compareBusy = false;
}

// ---- Out --------------------------------------------------------------------------------------

async function postJson(path, body) {
  const r = await fetch(api(path), {method: 'POST', body: JSON.stringify(body), headers: {'Content-Type': 'application/json'}});
  return {status: r.status, body: await r.json().catch(() => ({}))};
}

async function savePreset(force = false) {
  const name = $('preset-name').value.trim();
  const r = await postJson('/api/preset/save', {name, force});
  if (r.status === 409 && r.body.exists) {
    if (confirm(`${name} already exists in the output folder. Overwrite it?`)) return savePreset(true);
    return;
  }
  if (r.status !== 200) return say(r.body.error);
  const a = $('preset-link');
  a.href = api('/api/file', {name});
  a.textContent = name;
  a.hidden = false;
  say(`saved ${r.body.path}`, true);
}

async function loadPreset(file) {
  const text = await file.text();
  const r = await fetch(api('/api/preset/load'), {method: 'POST', body: text, headers: {'Content-Type': 'application/json'}});
  const st = await r.json();
  studio.rows.forEach((_, n) => showError(n, ''));
  applyState(st);
  say(st.error ? `${file.name}: ${st.error}` : `loaded ${file.name}`, !st.error);
  requestFrame();
}

// what: "command" (vireloom render's), or the frei0r "settings" or "frei0r-command" for the
// chosen host.
async function copy(what) {
  const r = await fetch(api('/api/export'));
  const e = await r.json();
  const host = $('frei0r-host');
  const forHost = e.frei0r[host.value];
  const hostName = host.selectedOptions[0].textContent;
  const [text, copied] = what === 'command' ? [e.command, 'render command'] :
      what === 'settings' ? [forHost.settings, `frei0r Settings for ${hostName}`] :
      [forHost.command, `${hostName} command`];
  $('copied').value = text;
  try {
    await navigator.clipboard.writeText(text);
    say(`${copied} copied`, true);
  } catch (err) {
    $('copied').select();
    say('select and copy the text below');
  }
}

let renderTimer = 0;

async function renderClip(force = false) {
  const name = $('render-name').value.trim();
  const r = await postJson('/api/render', {name, force});
  if (r.status === 409 && r.body.exists) {
    if (confirm(`${r.body.error}. Overwrite?`)) return renderClip(true);
    return;
  }
  if (r.status !== 200) return say(r.body.error);
  say('');
  $('render-link').hidden = true;
  $('render-progress').hidden = false;
  $('render-progress').value = 0;
  $('render-stop').hidden = false;
  clearInterval(renderTimer);
  renderTimer = setInterval(renderStatus, 250);
}

async function renderStatus() {
  const s = await (await fetch(api('/api/render'))).json();
  const bar = $('render-progress');
  bar.max = Math.max(1, s.total);
  bar.value = s.done;
  if (s.state === 'running') return;
  clearInterval(renderTimer);
  $('render-stop').hidden = true;
  bar.hidden = true;
  if (s.state === 'done') {
    const a = $('render-link');
    a.href = api('/api/file', {name: s.file});
    a.textContent = s.file;
    a.target = '_blank';
    a.hidden = false;
    say(s.message, true);
  } else {
    say(s.message || 'the render failed');
  }
}

// ---- Start ------------------------------------------------------------------------------------

async function start() {
  const r = await fetch(api('/api/state'));
  if (!r.ok) {
    say(await r.text());
    return;
  }
  const st = await r.json();
  buildPanel(st);
  applyState(st);
  listFonts();
  setFrame(0);
  $('play').addEventListener('click', () => play(!studio.playing));
  document.addEventListener('keydown', (e) => {
    if (e.key === ' ' && !['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement.tagName)) {
      e.preventDefault();
      play(!studio.playing);
    }
  });
  $('scrub').addEventListener('input', () => {
    if (studio.playing) play(false);
    setFrame(Number($('scrub').value));
    requestFrame();
  });
  $('scale').addEventListener('change', requestFrame);
  $('background').addEventListener('change', showBackground);
  $('compare').addEventListener('change', compareView);
  $('gpu').addEventListener('change', async () => {
    say($('gpu').checked ? 'setting up OpenCL…' : '', true);
    const res = await postJson('/api/gpu', {on: $('gpu').checked});
    applyState(res.body);
    say(res.body.error || '', !res.body.error);
    requestFrame();
  });
  $('save-preset').addEventListener('click', () => savePreset());
  $('load-preset').addEventListener('change', (e) => { if (e.target.files[0]) loadPreset(e.target.files[0]); e.target.value = ''; });
  $('copy-command').addEventListener('click', () => copy('command'));
  $('copy-frei0r').addEventListener('click', () => copy('settings'));
  $('copy-frei0r-command').addEventListener('click', () => copy('frei0r-command'));
  $('render').addEventListener('click', () => renderClip());
  $('render-stop').addEventListener('click', () => fetch(api('/api/render/stop'), {method: 'POST'}));
  studio.ready = true;
  requestFrame();
  play(true);
}

start();
