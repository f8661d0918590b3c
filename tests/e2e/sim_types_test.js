'use strict';
// The simulator's values of the Siemens types that variable options read: SINT, UINT, UDINT,
// TIME and S5TIME. Run: node --test tests/e2e/sim_types_test.js
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const sim = require(path.join(__dirname, '..', '..', 'sim', 'plc_sim.js'));

const hex = (buffer) => buffer.toString('hex').toUpperCase();

// One value each, written at 1 in a 6-byte area: the bytes it leaves there.
const encodings = [
    ['sint, lowest', { sint: -128 }, '008000000000'],
    ['sint, negative', { sint: -5 }, '00FB00000000'],
    ['uint, highest', { uint: 65535 }, '00FFFF000000'],
    ['udint, highest', { udint: 4294967295 }, '00FFFFFFFF00'],
    ['time, negative', { time: -1500 }, '00FFFFFA2400'],
    ['time, lowest', { time: -2147483648 }, '008000000000'],
    ['s5time, 10 ms base', { s5time: 1270 }, '000127000000'],
    ['s5time, 100 ms base', { s5time: 12700 }, '001127000000'],
    ['s5time, 1 s base', { s5time: 127000 }, '002127000000'],
    ['s5time, 10 s base', { s5time: 1270000 }, '003127000000'],
    ['s5time, 9990 ms fits the 10 ms base', { s5time: 9990 }, '000999000000'],
    ['s5time, 10 s takes the 100 ms base', { s5time: 10000 }, '001100000000'],
    ['s5time, zero', { s5time: 0 }, '000000000000'],
    ['s5time, highest', { s5time: 9990000 }, '003999000000'],
];

for (const [name, value, expected] of encodings) {
    test(`encodes ${name}`, () => {
        const area = sim.parseArea({ size: 6, values: [{ at: 1, ...value }] }, 'merkers');
        assert.strictEqual(hex(area), expected);
    });
}

const mistakes = [
    ['a sint out of range', { sint: 128 }, /-128\.\.127/],
    ['a negative uint', { uint: -1 }, /0\.\.65535/],
    ['a udint beyond 32 bits', { udint: 4294967296 }, /0\.\.4294967295/],
    ['a time beyond 32 bits', { time: 2147483648 }, /-2147483648\.\.2147483647/],
    ['a fraction of a millisecond', { time: 1.5 }, /whole number/],
    ['a negative s5time', { s5time: -10 }, /0\.\.9990000/],
    ['an s5time beyond 9990 s', { s5time: 9990001 }, /0\.\.9990000/],
    ['an s5time no base holds exactly', { s5time: 1005 }, /no whole count/],
    ['an s5time of 1001 s', { s5time: 1001000 }, /no whole count/],
];

for (const [name, value, message] of mistakes) {
    test(`refuses ${name}`, () => {
        assert.throws(() => sim.parseArea({ values: [{ at: 0, ...value }] }, 'merkers'), message);
    });
}
