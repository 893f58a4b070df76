// The core compiled for the page, run under node against the native tool:
// what one writes, the other reads byte for byte, and both see the same
// damage in the same words.
//   VOND=build/release/cli/vond VOND_CORE=build/web/web/vond_core.js node --test web/tests/
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { libraryFiles, damage } = require('./fixtures.js');

const VOND = process.env.VOND;
const CORE = process.env.VOND_CORE;
if (!VOND || !CORE) throw new Error('VOND (the native tool) and VOND_CORE (vond_core.js) must be set');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vond-web-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// The native tool in `dir`.  @return its standard output; a failure's exit
// status is the caller's to judge.
function vond(dir, ...args) {
  const r = spawnSync(VOND, args, { cwd: dir, encoding: 'buffer' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

// The core, with what its calls report collected per call.
let core;
let got;
test.before(async () => {
  globalThis.self = globalThis;
  self.vondMember = (name, size, packed, method, date, time, outcome, damaged, reason, offset, count) =>
    got.members.push({ name, size, packed, method, date, time, outcome, damaged: !!damaged, reason, offset, count });
  self.vondError = (subject, name, cause) => got.errors.push({ subject, name, cause });
  self.vondRecovered = (name, as, state, had, size) => got.recovered.push({ name, as, state, had, size });
  self.vondLost = () => {};
  self.vondProgress = () => {};
  core = await require(path.resolve(CORE))({ print() {}, printErr() {} });
});

function call(fn, types, ...args) {
  got = { members: [], errors: [], recovered: [] };
  const result = core.ccall(fn, 'number', types, args);
  return { result, ...got };
}

// Puts host files into the core's file system under `dir`, with their times.
function toCore(dir, files) {
  core.FS.mkdirTree(dir);
  for (const [name, bytes] of Object.entries(files)) {
    const p = `${dir}/${name}`;
    core.FS.writeFile(p, bytes);
    const t = fs.statSync(path.join(work, 'files', name)).mtimeMs;
    core.FS.utime(p, t, t);
  }
}

// The same files on the host, for the native tool, dated two seconds apart.
const files = libraryFiles();
const names = Object.keys(files);
fs.mkdirSync(path.join(work, 'files'));
names.forEach((name, i) => {
  const p = path.join(work, 'files', name);
  fs.writeFileSync(p, files[name]);
  const t = new Date(2001, 2, 4, 5, 6, 8 + 2 * i);
  fs.utimesSync(p, t, t);
});

// What the tool makes of them: a library, and a compressed file of the
// largest.
const biggest = names.reduce((a, b) => (files[a].length >= files[b].length ? a : b));
assert.equal(vond(path.join(work, 'files'), 'add', '../native.lib', ...names).status, 0);
assert.equal(vond(work, 'compress', '-o', 'native.vz', path.join('files', biggest)).status, 0);

test('a library made by either is byte for byte the one the other makes, and each reads the other', () => {
  const native = fs.readFileSync(path.join(work, 'native.lib'));

  toCore('/made', files);
  const made = call('vw_add', ['string', 'string', 'string', 'number'], '/wasm.lib', '/made', names.join('\n'), 0);
  assert.equal(made.result, 0, JSON.stringify(made.errors));
  const wasm = Buffer.from(core.FS.readFile('/wasm.lib'));
  assert.ok(wasm.equals(native), 'the two libraries differ');

  // The core lists what the tool lists, names in Unicode, dates the same words.
  core.FS.writeFile('/native.lib', native);
  const listing = call('vw_list', ['string'], '/native.lib');
  const json = JSON.parse(vond(work, 'list', '--json', 'native.lib').stdout);
  assert.deepEqual(
    listing.members.map((m) => [m.name, m.size, m.packed, m.method === 'S' ? 'stored' : 'LZW', m.date, m.time]),
    json.members.map((m) => [m.name, m.size, m.packed, m.method, m.dos_date, m.dos_time]),
  );

  // The core extracts the tool's library to the original bytes, each file
  // readable and writable by its owner whatever the runtime's umask.
  const out = call('vw_extract', ['string', 'string', 'string'], '/native.lib', '', '/out');
  assert.equal(out.result, 0, JSON.stringify(out.errors));
  for (const name of names) {
    assert.ok(Buffer.from(core.FS.readFile(`/out/${name}`)).equals(files[name]), name);
    assert.equal(core.FS.stat(`/out/${name}`).mode & 0o777, 0o644, `${name}: mode`);
  }

  // The tool extracts the core's library to the original bytes.
  fs.writeFileSync(path.join(work, 'wasm.lib'), wasm);
  fs.mkdirSync(path.join(work, 'native-out'));
  assert.equal(vond(work, 'extract', '-d', 'native-out', 'wasm.lib').status, 0);
  for (const name of names) assert.ok(fs.readFileSync(path.join(work, 'native-out', name)).equals(files[name]), name);
});

test('compressed files: the same bytes from either, and each expands the other', () => {
  const name = biggest;
  core.FS.writeFile('/plain', files[name]);
  assert.equal(call('vw_compress', ['string', 'string'], '/plain', '/wasm.vz').result > 0, true);
  const native = fs.readFileSync(path.join(work, 'native.vz'));
  assert.ok(Buffer.from(core.FS.readFile('/wasm.vz')).equals(native), 'the compressed files differ');

  core.FS.writeFile('/native.vz', native);
  assert.equal(call('vw_expand', ['string', 'string'], '/native.vz', '/back').result, files[name].length);
  assert.ok(Buffer.from(core.FS.readFile('/back')).equals(files[name]));
  assert.equal(call('vw_kind', ['string'], '/native.vz').result, 1);
});

test('a compressed file tests as the tool tests it: its size, its damage in the same words, bytes after it', () => {
  const vz = fs.readFileSync(path.join(work, 'native.vz'));
  const flipped = Buffer.from(vz);
  flipped[Math.floor(vz.length / 2)] ^= 0x5a;
  const cases = [
    ['whole', vz],
    ['cut short', vz.subarray(0, vz.length - 9)],
    ['bytes after it', Buffer.concat([vz, Buffer.from('tail')])],
    ['corrupt', flipped],
  ];
  for (const [what, bytes] of cases) {
    fs.writeFileSync(path.join(work, 'probe.vz'), bytes);
    const native = vond(work, 'test', '--json', 'probe.vz');
    const item = JSON.parse(native.stdout).files[0];
    core.FS.writeFile('/probe.vz', bytes);
    const trailing = core._malloc(8);
    const tested = call('vw_test_compressed', ['string', 'number'], '/probe.vz', trailing);
    const after = core.HEAPF64[trailing >> 3];
    core._free(trailing);
    assert.equal(tested.result >= 0, item.ok, what);
    if (item.ok) {
      assert.equal(tested.result, item.size, what);
      assert.equal(after, item.trailing || 0, what);
    } else {
      const cause = native.stderr.match(/^vond: error: probe\.vz: (.*)$/m)[1];
      assert.deepEqual(tested.errors.map((e) => e.cause), [cause], what);
    }
  }
});

test('what a file is comes from its bytes, not its name', () => {
  const lib = fs.readFileSync(path.join(work, 'native.lib'));
  const cases = [
    ['library named .vz', lib, 2],
    ['compressed file named .lib', fs.readFileSync(path.join(work, 'native.vz')), 1],
    ['library header alone', lib.subarray(0, 64), 2],
    ['63 bytes of a header', lib.subarray(0, 63), 0],
    ['text', Buffer.from('*  VOND File  *'), 0],
  ];
  for (const [what, bytes, kind] of cases) {
    core.FS.writeFile('/what', bytes);
    assert.equal(call('vw_kind', ['string'], '/what').result, kind, what);
  }
});

test('damage: the core finds what the tool finds, member by member, in the same words', () => {
  const lib = fs.readFileSync(path.join(work, 'native.lib'));
  for (const [what, bytes] of Object.entries(damage(lib))) {
    const p = path.join(work, 'damaged.lib');
    fs.writeFileSync(p, bytes);
    const native = vond(work, 'test', '--json', 'damaged.lib');
    const report = JSON.parse(native.stdout).files[0];
    core.FS.writeFile('/damaged.lib', bytes);
    const tested = call('vw_test', ['string'], '/damaged.lib');
    assert.deepEqual(
      tested.members.map((m) => [m.name, m.outcome === 'tested', m.outcome === 'tested' ? undefined : m.reason]),
      report.members.map((m) => [m.name, m.ok, m.ok ? undefined : m.damage || m.error]),
      what,
    );
    assert.equal(tested.result === 0, report.ok, `${what}: verdict on the library`);
    assert.notEqual(tested.result, 0, `${what}: passed`);
  }
});

test('recovery writes what the tool writes: a library cut short, a name twice', () => {
  const lib = fs.readFileSync(path.join(work, 'native.lib'));
  const damaged = damage(lib);
  const cases = [
    ['cut short', lib.subarray(0, lib.length - 7), (n) => n.endsWith('.partial')],
    ['a name twice', damaged['a name twice'], (n) => n.includes('~')],
  ];
  for (const [what, bytes, shows] of cases) {
    const dir = path.join(work, 'rec-' + what.replace(/ /g, '-'));
    fs.writeFileSync(path.join(work, 'rec.lib'), bytes);
    vond(work, 'recover', '-d', dir, 'rec.lib');
    core.FS.writeFile('/rec.lib', bytes);
    const out = '/' + path.basename(dir);
    const rec = call('vw_recover', ['string', 'string'], '/rec.lib', out);
    assert.equal(rec.result, 0, `${what}: ${JSON.stringify(rec.errors)}`);
    const nativeNames = fs.readdirSync(dir).sort();
    assert.deepEqual(core.FS.readdir(out).filter((n) => n[0] !== '.').sort(), nativeNames, what);
    assert.ok(nativeNames.some(shows), `${what}: the fixture shows nothing`);
    for (const n of nativeNames)
      assert.ok(Buffer.from(core.FS.readFile(`${out}/${n}`)).equals(fs.readFileSync(path.join(dir, n))), `${what}: ${n}`);
  }
});

test('names the page may put in a library', () => {
  // 2: a member of that name; 1: one under a short name; 0: none (a pattern, a list).
  const cases = [['readme.txt', 2], ['README.TXT', 2], ['café.txt', 2], ['toolongname.txt', 1], ['a.b.c', 1],
    ['日本.txt', 1], ['a.text', 1], ['*.txt', 0], ['a?.txt', 0], ['@list', 0], ['a@b.txt', 2]];
  for (const [name, ok] of cases) assert.equal(call('vw_member_name_ok', ['string'], name).result, ok, name);
});
