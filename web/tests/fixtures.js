// Files for a library, and damaged copies of a library, for the page's tests.
'use strict';

// Bytes that the same seed always gives: no compression to be had in them.
function noise(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// Members of every kind: compressed and stored, empty, one large enough for
// several code-width changes and table resets, and names outside ASCII
// (code page 437 in the library, Unicode on disk).
function libraryFiles() {
  const lines = [];
  for (let i = 0; i < 12000; i++) lines.push(`line ${i}: the quick brown fox ${i % 97} jumps ${(i * 7919) % 1000}`);
  return {
    'readme.txt': Buffer.from('Read me first.\r\n'.repeat(200)),
    'café.txt': Buffer.from('crème brûlée, œuvre\n'),
    'noise.bin': noise(50000, 7),
    'empty': Buffer.alloc(0),
    'big.dat': Buffer.from(lines.join('\n')),
    'ñandú.doc': Buffer.concat([Buffer.from('mixed '), noise(3000, 11), Buffer.from(' end'.repeat(500))]),
  };
}

// The members' headers: [offset, type, packed size] of each, in file order.
function headers(lib) {
  const out = [];
  for (let at = 64; at + 26 <= lib.length; ) {
    const packed = lib.readInt32LE(at + 1);
    out.push([at, String.fromCharCode(lib[at]), packed]);
    at += 26 + packed;
  }
  return out;
}

// Damaged copies of a sound library, each with damage of one kind.
function damage(lib) {
  const members = headers(lib);
  const [at, , packed] = members.filter(([, type]) => type === 'L').sort((a, b) => b[2] - a[2])[0];
  const flipped = Buffer.from(lib);
  flipped[at + 26 + Math.floor(packed / 2)] ^= 0x5a;
  const [first, , firstPacked] = members[0];
  return {
    'cut short': lib.subarray(0, lib.length - 100),
    'corrupt compressed data': flipped,
    'a header cut short after the last member': Buffer.concat([lib, Buffer.alloc(10, 0x41)]),
    'a name twice': Buffer.concat([lib, lib.subarray(first, first + 26 + firstPacked)]),
  };
}

module.exports = { libraryFiles, damage, headers };
