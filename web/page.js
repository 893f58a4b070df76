// The page: opens a file, shows its members, and hands each request to the
// worker that runs the core.  No framework; nothing is fetched or sent.
'use strict';

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------- the worker --

let worker = null;
let nextId = 1;
let pending = null; // { id, resolve, reject, onFile }

function startWorker() {
  const source = $('worker-source').textContent;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') showProgress(m.done, m.total);
    else if (m.type === 'file' && pending && pending.onFile) pending.onFile(m);
    else if ((m.type === 'done' || m.type === 'failed') && pending && pending.id === m.id) {
      const p = pending;
      pending = null;
      if (m.type === 'done') p.resolve(m);
      else p.reject(Object.assign(new Error(m.message), { memory: m.memory, heap: m.heap, core: true }));
    }
  };
  worker.onerror = (e) => {
    if (pending) {
      const p = pending;
      pending = null;
      p.reject(new Error(e.message || 'the worker stopped'));
    }
  };
}

// Sends one request and waits for its answer; files that come before the
// answer go to onFile.  One request at a time: the buttons are off meanwhile.
function ask(request, onFile, transfer) {
  return new Promise((resolve, reject) => {
    pending = { id: nextId, resolve, reject, onFile };
    worker.postMessage({ ...request, id: nextId++ }, transfer || []);
  });
}

// ------------------------------------------------------- busy and status --

// Work that takes longer than this (ms) shows the progress bar.
const PROGRESS_AFTER = 700;
let busyTimer = null;

function setStatus(text, bad) {
  const s = $('status');
  s.textContent = text;
  s.className = bad ? 'bad' : '';
}

// Runs `work` with the controls off; the progress bar shows once it has
// taken a moment, so that short work does not flicker.
async function busy(label, work) {
  document.body.dataset.busy = '1';
  for (const b of document.querySelectorAll('button, input')) if (!b.disabled) (b.dataset.off = '1'), (b.disabled = true);
  $('busy-label').textContent = label;
  $('progress').removeAttribute('value');
  busyTimer = setTimeout(() => ($('busy').hidden = false), window.vondProgressAfter ?? PROGRESS_AFTER);
  setStatus(label + '…');
  const start = performance.now();
  try {
    return await work();
  } catch (err) {
    if (err.core || err.name === 'RangeError') {
      // The worker is of no more use after a failure of the core: a new one.
      worker.terminate();
      startWorker();
      if (err.memory || err.name === 'RangeError') {
        const mib = err.heap ? ` (the core had ${Math.round(err.heap / 1048576)} MiB)` : '';
        setStatus(`Out of memory${mib}: this browser gives the page too little for this file. ` +
                  'The vond tool has no such limit.', true);
      } else {
        setStatus(`The page failed: ${err.message}`, true);
      }
    } else {
      setStatus(String(err.message || err), true);
    }
    return null;
  } finally {
    clearTimeout(busyTimer);
    $('busy').hidden = true;
    for (const b of document.querySelectorAll('[data-off]')) (b.disabled = false), delete b.dataset.off;
    pager();
    // How long it took, the layout of what it changed included, for people
    // who time the page (bench/web_bench.js).
    void document.body.offsetHeight;
    document.body.dataset.took = String(performance.now() - start);
    document.body.dataset.busy = '0';
  }
}

function showProgress(done, total) {
  if (total > 0) $('progress').value = Math.min(1, done / total);
}

// ------------------------------------------------------- members as text --

const pad = (n, w) => String(n).padStart(w, '0');
// The DOS words field by field, as the tool shows them.
const dosDate = (d) => `${pad(1980 + (d >> 9), 4)}-${pad((d >> 5) & 15, 2)}-${pad(d & 31, 2)}`;
const dosTime = (t) => `${pad(t >> 11, 2)}:${pad((t >> 5) & 63, 2)}:${pad((t & 31) * 2, 2)}`;
const methodName = (m) => (m === 'S' ? 'stored' : 'LZW');
// Space saved, in per cent of the size; an empty member saves nothing.
const ratio = (size, packed) => (size <= 0 ? 0 : 100 * (1 - packed / size));
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// A member as people see it: its name, or for a run of headers of zeros
// what the run is and where it starts.
function label(m) {
  return m.count > 0
    ? `(${plural(m.count, 'header')} of zeros at offset ${m.offset})`
    : m.name;
}

// ---------------------------------------------------------- the open file --

// Files this large or larger are read where they lie, not copied into the
// page's memory: slower, but a library of gigabytes fits.
const IN_PLACE_FROM = 256 << 20;

let opened = null; // { name, kind, members: [...] }
let sortKey = null;
let sortDir = 1;

function row(m) {
  const tr = document.createElement('tr');
  if (m.damaged || m.failed) tr.className = 'damaged';
  const cells = [
    [label(m), ''],
    [m.size, 'num'],
    [m.packed, 'num'],
    [m.damaged ? '-' : ratio(m.size, m.packed).toFixed(1) + '%', 'num'],
    [methodName(m.method), ''],
    [dosDate(m.date), ''],
    [dosTime(m.time), ''],
    [m.state, 'state'],
  ];
  for (const [text, cls] of cells) {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    tr.appendChild(td);
  }
  const td = document.createElement('td');
  if (!m.damaged) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'small';
    b.textContent = 'Extract';
    b.setAttribute('aria-label', 'Extract ' + m.name);
    b.addEventListener('click', () => extractOne(m));
    td.appendChild(b);
  }
  tr.appendChild(td);
  return tr;
}

const sortValue = {
  name: (m) => label(m),
  size: (m) => m.size,
  packed: (m) => m.packed,
  ratio: (m) => (m.damaged ? -Infinity : ratio(m.size, m.packed)),
  method: (m) => methodName(m.method),
  date: (m) => m.date * 65536 + m.time,     // the moment: the date, then the time
  time: (m) => m.time,
  state: (m) => m.state,
};

// The table shows a page of rows at a time: thousands of rows at once would
// take the browser seconds to lay out.
const ROWS = 200;
let sorted = [];
let first = 0;

function showMembers() {
  sorted = opened.members.slice();
  if (sortKey) {
    const v = sortValue[sortKey];
    const compare = new Intl.Collator().compare;
    sorted.sort((a, b) => {
      const x = v(a), y = v(b);
      const c = typeof x === 'number' ? x - y : compare(x, y);
      return (c || a.index - b.index) * sortDir;
    });
  }
  for (const th of $('members').tHead.rows[0].cells) {
    if (!th.dataset.key) continue;
    th.setAttribute('aria-sort', th.dataset.key !== sortKey ? 'none' : sortDir > 0 ? 'ascending' : 'descending');
  }
  showRows(0);
}

function showRows(from) {
  first = Math.max(0, Math.min(from, Math.floor(Math.max(0, sorted.length - 1) / ROWS) * ROWS));
  $('members').tBodies[0].replaceChildren(...sorted.slice(first, first + ROWS).map(row));
  const paged = sorted.length > ROWS;
  $('pages').hidden = !paged;
  if (paged) $('pages-label').textContent = `Members ${first + 1} to ${Math.min(first + ROWS, sorted.length)} of ${sorted.length}`;
  pager();
}

function pager() {
  $('previous-rows').disabled = first === 0;
  $('next-rows').disabled = first + ROWS >= sorted.length;
}

function showMessages(errors) {
  const ul = $('messages');
  ul.replaceChildren(
    ...errors.map((e) => {
      const li = document.createElement('li');
      li.className = 'bad';
      li.textContent = `${e.name || opened.name}: ${e.cause}`;
      return li;
    }),
  );
}

function addMessage(text, bad) {
  const li = document.createElement('li');
  li.textContent = text;
  if (bad) li.className = 'bad';
  $('messages').appendChild(li);
}

function membersFrom(answer) {
  return answer.members.map((m, index) => ({
    ...m,
    index,
    state: m.damaged ? 'damaged: ' + m.reason : 'OK',
  }));
}

async function openFile(file) {
  await busy('Opening ' + file.name, async () => {
    const answer = await ask({ op: 'open', file, inPlaceFrom: window.vondInPlaceFrom ?? IN_PLACE_FROM });
    opened = { name: file.name, kind: answer.kind, members: [] };
    sortKey = null;
    $('file-section').hidden = false;
    $('file-title').textContent = file.name;
    $('library-actions').hidden = answer.kind !== 2;
    $('compressed-actions').hidden = answer.kind !== 1;
    $('members').hidden = answer.kind !== 2;
    showMessages(answer.errors);
    if (answer.kind === 2) {
      opened.members = membersFrom(answer);
      showMembers();
      const damaged = opened.members.filter((m) => m.damaged).length;
      $('file-summary').textContent = `Library, ${plural(answer.size, 'byte')}, ${plural(opened.members.length, 'member')}` +
        (damaged ? `, ${damaged} damaged` : '');
      setStatus(`Listed ${plural(opened.members.length, 'member')}`);
    } else if (answer.kind === 1) {
      $('file-summary').textContent = `Compressed file, ${plural(answer.size, 'byte')}`;
      setStatus('A compressed file: test or expand it');
    } else {
      $('file-summary').textContent = '';
      setStatus(answer.kind === 0 ? `${file.name}: neither a compressed file nor a library` : `${file.name}: cannot be read`, true);
    }
  });
}

async function test() {
  await busy('Testing', async () => {
    const answer = await ask({ op: 'test' });
    const byOffset = new Map(answer.members.map((m) => [m.offset, m]));
    let failed = 0;
    for (const m of opened.members) {
      const t = byOffset.get(m.offset);
      if (!t) continue;
      m.failed = t.outcome !== 'tested';
      if (m.failed) failed++;
      m.state = m.failed ? 'FAILED: ' + (t.reason || 'could not be read') : 'OK';
    }
    if (sortKey === 'state') showMembers();
    else showRows(first);
    showMessages(answer.errors);
    // The library as a whole fails by damage no member shows.
    if (answer.result !== 0 && failed === 0) failed = 1;
    setStatus(`${plural(answer.members.length, 'member')} tested: ${failed === 0 ? 'all OK' : failed + ' failed'}`, failed > 0);
  });
}

async function testCompressed() {
  await busy('Testing', async () => {
    const answer = await ask({ op: 'test-compressed' });
    showMessages(answer.errors);
    if (answer.result < 0) return setStatus('FAILED: ' + answer.errors.map((e) => e.cause).join('; '), true);
    if (answer.trailing > 0) addMessage(`${plural(answer.trailing, 'byte')} after the end of the compressed data`, true);
    setStatus(`OK: expands to ${plural(answer.result, 'byte')}`);
  });
}

// ------------------------------------------------------- files to the user --

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const baseName = (name) => name.replace(/\.[^.]*$/, '') || name;
const dosMoment = (d, t) =>
  new Date(1980 + (d >> 9), ((d >> 5) & 15) - 1, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2);

// Where many files go: a folder the user picks, where the browser can write
// one (its files written one after the other as they come), else one .zip.
async function manyFiles(zipName) {
  if (typeof window.showDirectoryPicker === 'function') {
    const dir = await window.showDirectoryPicker({ mode: 'readwrite' });
    let chain = Promise.resolve();
    let count = 0;
    return {
      add(f) {
        count++;
        chain = chain.then(async () => {
          const handle = await dir.getFileHandle(f.name, { create: true });
          const out = await handle.createWritable();
          await out.write(f.bytes);
          await out.close();
        });
      },
      async finish() {
        await chain;
        return `into the folder ${dir.name}`;
      },
      get count() { return count; },
    };
  }
  const chunks = [];
  let count = 0;
  const zip = new fflate.Zip((err, chunk) => {
    if (err) throw err;
    chunks.push(chunk);
  });
  return {
    add(f) {
      count++;
      // Stored, not deflated: deflating hundreds of megabytes would hold
      // the page for many seconds, and the zip only carries the files.
      const entry = new fflate.ZipPassThrough(f.name);
      if (f.date) entry.mtime = dosMoment(f.date, f.time);
      zip.add(entry);
      entry.push(f.bytes, true);
    },
    async finish() {
      zip.end();
      download(zipName, new Blob(chunks));
      return `as ${zipName}`;
    },
    get count() { return count; },
  };
}

async function extractOne(m) {
  await busy('Extracting ' + m.name, async () => {
    const files = [];
    const answer = await ask({ op: 'extract', name: m.name }, (f) => files.push(f));
    showMessages(answer.errors);
    const f = files.find((x) => x.name === m.name);
    if (!f) return setStatus(`${m.name}: not extracted`, true);
    download(f.name, f.bytes);
    setStatus(`Extracted ${m.name}`);
  });
}

async function extractAll() {
  await busy('Extracting', async () => {
    const sink = await manyFiles(baseName(opened.name) + '.zip');
    const answer = await ask({ op: 'extract' }, (f) => sink.add(f));
    showMessages(answer.errors);
    const where = sink.count ? await sink.finish() : '';
    const failed = answer.members.filter((m) => m.outcome === 'failed').length;
    setStatus(`Extracted ${plural(sink.count, 'member')} ${where}` + (failed ? `; ${failed} failed` : ''), failed > 0);
  });
}

async function recover() {
  await busy('Recovering', async () => {
    const sink = await manyFiles(baseName(opened.name) + '-recovered.zip');
    const answer = await ask({ op: 'recover' }, (f) => sink.add(f));
    showMessages(answer.errors);
    for (const r of answer.recovered) {
      let text = `${r.state} ${r.name}`;
      if (r.as && r.as !== r.name) text += ` as ${r.as}`;
      if (r.state === 'partial') text += `: ${r.had} of ${r.size} bytes`;
      if (r.state === 'failed') text += `: ${r.cause}`;
      if (r.byScan) text += ` (found by a scan, at offset ${r.offset})`;
      addMessage(text, r.state !== 'whole');
    }
    for (const l of answer.lost) addMessage(`lost: bytes ${l.from} to ${l.to} held nothing recoverable`, true);
    const whole = answer.recovered.filter((r) => r.state === 'whole').length;
    const where = sink.count ? await sink.finish() : '';
    setStatus(`Recovered ${plural(whole, 'whole member')} of ${answer.recovered.length} found ${where}`, whole < answer.recovered.length);
  });
}

async function expand() {
  await busy('Expanding', async () => {
    const output = /\.vz$/i.test(opened.name) ? opened.name.slice(0, -3) : opened.name + '.out';
    const files = [];
    const answer = await ask({ op: 'expand', output }, (f) => files.push(f));
    if (answer.result < 0 || !files.length) return setStatus(`${opened.name}: corrupt compressed data`, true);
    download(output, files[0].bytes);
    setStatus(`Expanded into ${output} (${plural(answer.result, 'byte')})`);
  });
}

// ------------------------------------------------------------ new files --

let toMake = []; // { file, fits: 2 an 8.3 name, 1 one that a short name fits, 0 none }

// Whether a file chosen goes into a new library, and why not.
function takes(t) {
  return t.fits === 2 || (t.fits === 1 && $('make-short').checked);
}

function showForMaking() {
  $('make-files').replaceChildren(
    ...toMake.map((t) => {
      const li = document.createElement('li');
      li.textContent = `${t.file.name} (${plural(t.file.size, 'byte')})`;
      if (!takes(t)) {
        li.className = 'bad';
        li.textContent += t.fits === 1 ? ': not an 8.3 name, left out (short names take it)'
                                       : ': would be read as a pattern or a list, left out';
      }
      return li;
    }),
  );
  $('make-library-button').disabled = !toMake.some(takes);
  $('make-compressed-button').disabled = toMake.length !== 1;
  $('make-clear-button').disabled = toMake.length === 0;
}

async function chooseForMaking(files) {
  const list = [...files];
  const answer = await ask({ op: 'names', names: list.map((f) => f.name) });
  toMake = list.map((file, i) => ({ file, fits: answer.fits[i] }));
  showForMaking();
}

async function make(kind) {
  await busy(kind === 'library' ? 'Making the library' : 'Compressing', async () => {
    const chosen = kind === 'library' ? toMake.filter(takes) : toMake.slice(0, 1);
    const files = [];
    const transfer = [];
    for (const t of chosen) {
      const bytes = await t.file.arrayBuffer();
      files.push({ name: t.file.name, bytes, mtime: t.file.lastModified });
      transfer.push(bytes);
    }
    const output = kind === 'library' ? $('make-name').value.trim() || 'new.lib' : chosen[0].file.name + '.vz';
    const got = [];
    const shortNames = $('make-short').checked;
    const answer = await ask({ op: 'make', kind, files, output, shortNames }, (f) => got.push(f), transfer);
    if (answer.result < 0 || !got.length) {
      const why = answer.errors.map((e) => `${e.name}: ${e.cause}`).join('; ');
      return setStatus(`${output} not made${why ? ': ' + why : ''}`, true);
    }
    download(output, got[0].bytes);
    $('make-files').replaceChildren(
      ...answer.members.filter((m) => m.file && m.file !== m.name).map((m) => {
        const li = document.createElement('li');
        li.textContent = `${m.file} added as ${m.name}`;
        return li;
      }),
    );
    setStatus(kind === 'library' ? `Made ${output} with ${plural(answer.members.length, 'member')}` : `Made ${output}`);
  });
}

// ------------------------------------------------------------- wiring --

function dropZone(zone, take) {
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer.files.length && document.body.dataset.busy !== '1') take(e.dataTransfer.files);
  });
}

// A file dropped anywhere else opens it, rather than the browser leaving
// the page for it.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());

$('open-input').addEventListener('change', (e) => e.target.files.length && openFile(e.target.files[0]));
dropZone($('open-drop'), (files) => openFile(files[0]));
$('make-input').addEventListener('change', (e) => chooseForMaking(e.target.files));
dropZone($('make-drop'), (files) => chooseForMaking(files));
$('test-button').addEventListener('click', test);
$('extract-all-button').addEventListener('click', extractAll);
$('recover-button').addEventListener('click', recover);
$('test-compressed-button').addEventListener('click', testCompressed);
$('expand-button').addEventListener('click', expand);
$('make-library-button').addEventListener('click', () => make('library'));
$('make-compressed-button').addEventListener('click', () => make('compressed'));
$('make-clear-button').addEventListener('click', () => chooseForMaking([]));
$('make-short').addEventListener('change', showForMaking);
$('previous-rows').addEventListener('click', () => showRows(first - ROWS));
$('next-rows').addEventListener('click', () => showRows(first + ROWS));
for (const th of $('members').tHead.rows[0].cells) {
  if (!th.dataset.key) continue;
  th.querySelector('button').addEventListener('click', () => {
    sortDir = sortKey === th.dataset.key ? -sortDir : 1;
    sortKey = th.dataset.key;
    showMembers();
  });
}

document.body.dataset.busy = '0';
startWorker();
