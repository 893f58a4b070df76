// The page's worker: the core (createVond, built from vond_web.cpp) runs
// here, one request at a time, so that the page stays responsive and can draw
// progress while a long call runs.  Everything lives in the worker's memory
// file system; a request names no path of the user's machine.
'use strict';

const IN_DIR = '/w/in';        // the file the page opened, read where it lies (WORKERFS)
const IN_MEMORY = '/w/file';   // or a copy of it in memory
let IN = '';
let mounted = false;
const OUT = '/w/out';          // extracted or recovered members
const NEW = '/w/new';          // files dropped to make a new library
const MADE = '/w/made';        // a new library or compressed file

let core = null;               // the instantiated module
let call = null;               // what the running request collects
let lastProgress = 0;

function fresh() {
  return { members: [], errors: [], recovered: [], lost: [] };
}

self.vondMember = (name, size, packed, method, date, time, outcome, damaged, reason, offset, count, path) => {
  call.members.push({ name, size, packed, method, date, time, outcome, damaged: !!damaged, reason, offset, count,
                      file: path.replace(/^.*\//, '') });
  if (outcome === 'extracted' && call.take) call.take(name, date, time);
};
self.vondError = (subject, name, cause) => call.errors.push({ subject, name, cause });
self.vondRecovered = (name, as, state, had, size, offset, byScan, cause) =>
  call.recovered.push({ name, as, state, had, size, offset, byScan: !!byScan, cause });
self.vondLost = (from, to) => call.lost.push({ from, to });
self.vondProgress = (done, total) => {
  const now = Date.now();
  if (now - lastProgress < 100) return;
  lastProgress = now;
  postMessage({ type: 'progress', done, total });
};

function clearDir(dir) {
  const FS = core.FS;
  try {
    for (const name of FS.readdir(dir)) if (name !== '.' && name !== '..') FS.unlink(dir + '/' + name);
  } catch (e) {
    FS.mkdirTree(dir);
  }
}

// Reads a file that the core wrote and removes it, so that memory holds one
// member at a time.
function takeFile(path) {
  const bytes = core.FS.readFile(path);
  core.FS.unlink(path);
  return bytes;
}

// Sends one file to the page, its bytes handed over rather than copied.
function sendFile(name, bytes, date, time) {
  postMessage({ type: 'file', name, bytes, date, time }, [bytes.buffer]);
}

function run(request) {
  const m = core;
  call = fresh();
  let result = 0;
  switch (request.op) {
    case 'open': {
      // A copy in memory reads twice as fast or more; a file of
      // request.inPlaceFrom bytes or more is read where it lies instead, a
      // slice at a time, so that memory holds little more than a member.
      if (mounted) m.FS.unmount(IN_DIR);
      removeQuietly(IN_MEMORY);
      mounted = request.file.size >= request.inPlaceFrom;
      if (mounted) {
        m.FS.mount(m.FS.filesystems.WORKERFS, { files: [request.file] }, IN_DIR);
        IN = IN_DIR + '/' + request.file.name;
      } else {
        m.FS.writeFile(IN_MEMORY, new Uint8Array(new FileReaderSync().readAsArrayBuffer(request.file)));
        IN = IN_MEMORY;
      }
      call.kind = m.ccall('vw_kind', 'number', ['string'], [IN]);
      if (call.kind === 2) result = m.ccall('vw_list', 'number', ['string'], [IN]);
      else if (call.kind < 0) call.errors.push({ subject: 'library', name: '', cause: errorText(call.kind) });
      call.size = request.file.size;
      break;
    }
    case 'list':
      result = m.ccall('vw_list', 'number', ['string'], [IN]);
      break;
    case 'test':
      result = m.ccall('vw_test', 'number', ['string'], [IN]);
      break;
    case 'test-compressed': {
      const trailing = m._malloc(8);
      result = m.ccall('vw_test_compressed', 'number', ['string', 'number'], [IN, trailing]);
      call.trailing = m.HEAPF64[trailing >> 3];
      m._free(trailing);
      break;
    }
    case 'extract': {
      clearDir(OUT);
      call.take = (name, date, time) => sendFile(name, takeFile(OUT + '/' + name), date, time);
      result = m.ccall('vw_extract', 'number', ['string', 'string', 'string'], [IN, request.name || '', OUT]);
      break;
    }
    case 'expand':
      result = m.ccall('vw_expand', 'number', ['string', 'string'], [IN, MADE]);
      if (result >= 0) sendFile(request.output, takeFile(MADE), 0, 0);
      else removeQuietly(MADE);
      break;
    case 'recover': {
      clearDir(OUT);
      result = m.ccall('vw_recover', 'number', ['string', 'string'], [IN, OUT]);
      for (const name of m.FS.readdir(OUT)) {
        if (name === '.' || name === '..') continue;
        sendFile(name, takeFile(OUT + '/' + name), 0, 0);
      }
      break;
    }
    case 'names':
      call.fits = request.names.map((n) => m.ccall('vw_member_name_ok', 'number', ['string'], [n]));
      break;
    case 'make': {
      clearDir(NEW);
      for (const f of request.files) {
        const path = NEW + '/' + f.name;
        m.FS.writeFile(path, new Uint8Array(f.bytes));
        m.FS.utime(path, f.mtime, f.mtime);
      }
      removeQuietly(MADE);
      if (request.kind === 'library') {
        const names = request.files.map((f) => f.name).join('\n');
        result = m.ccall('vw_add', 'number', ['string', 'string', 'string', 'number'],
                         [MADE, NEW, names, request.shortNames ? 1 : 0]);
      }
      else result = m.ccall('vw_compress', 'number', ['string', 'string'], [NEW + '/' + request.files[0].name, MADE]);
      clearDir(NEW);
      if (result >= 0) sendFile(request.output, takeFile(MADE), 0, 0);
      else removeQuietly(MADE);
      break;
    }
    default:
      throw new Error('no such request: ' + request.op);
  }
  const answer = { type: 'done', id: request.id, result, ...call };
  delete answer.take;
  call = null;
  return answer;
}

function removeQuietly(path) {
  try {
    core.FS.unlink(path);
  } catch (e) {
    /* not there */
  }
}

function errorText(code) {
  return core.ccall('vw_error_text', 'string', ['number'], [code]);
}

const ready = createVond().then((m) => {
  core = m;
  m.FS.mkdirTree(IN_DIR);
  postMessage({ type: 'ready' });
});

self.onmessage = async (e) => {
  await ready;
  try {
    postMessage(run(e.data));
  } catch (err) {
    // The core aborts when its memory runs out (and is of no more use then:
    // the page starts a new worker); the browser throws a RangeError when it
    // refuses a buffer that large.
    const message = String(err && err.message ? err.message : err);
    const memory = err instanceof RangeError || /memory|OOM|alloc/i.test(message);
    postMessage({ type: 'failed', id: e.data.id, message, memory, heap: core.HEAPU8 ? core.HEAPU8.length : 0 });
  }
};
