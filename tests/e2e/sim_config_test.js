'use strict';
// The simulator's file format: typed values to the bytes an S7 controller holds, and the
// mistakes it refuses. Run: node --test tests/e2e/sim_config_test.js
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const sim = require(path.join(__dirname, '..', '..', 'sim', 'plc_sim.js'));

const hex = (buffer) => buffer.toString('hex').toUpperCase();

// One value each, written at 1 in a 6-byte area: the bytes it leaves there.
const encodings = [
    ['byte', { byte: 255 }, '00FF00000000'],
    ['int, negative', { int: -2 }, '00FFFE000000'],
    ['int, highest', { int: 32767 }, '007FFF000000'],
    ['word', { word: 4660 }, '001234000000'],
    ['dint, lowest', { dint: -2147483648 }, '008000000000'],
    ['dint', { dint: 100000 }, '00000186A000'],
    ['dword', { dword: 4294967295 }, '00FFFFFFFF00'],
    ['real', { real: 72.5 }, '004291000000'],
    ['real, nearest single', { real: 1.1 }, '003F8CCCCD00'],
    ['real, negative', { real: -123.45 }, '00C2F6E66600'],
    ['bcd, one byte', { bcd: 42, size: 1 }, '004200000000'],
    ['bcd, two bytes by default', { bcd: 99 }, '000099000000'],
    ['bcd, four bytes', { bcd: 12345678, size: 4 }, '001234567800'],
    ['bits', { bits: { 0: true, 3: true, 7: true } }, '008900000000'],
    ['bytes as hex', { bytes: 'hex:AA BB' }, '00AABB000000'],
    ['bytes as array', { bytes: [1, 2, 3] }, '000102030000'],
];

for (const [name, value, expected] of encodings) {
    test(`encodes ${name}`, () => {
        const area = sim.parseArea({ size: 6, values: [{ at: 1, ...value }] }, 'merkers');
        assert.strictEqual(hex(area), expected);
    });
}

test('writes values in order; bits change only the bits named', () => {
    const area = sim.parseArea({
        values: [
            { at: 0, bytes: 'hex:F0 0F' },
            { at: 0, bits: { 0: true, 7: false } },
            { at: 1, word: 0x1234 },
        ],
    }, 'merkers');
    assert.strictEqual(hex(area), '711234', 'the size runs to the end of the last value');
});

test('an area may still be given as bytes', () => {
    assert.strictEqual(hex(sim.parseArea('hex:02 55', 'inputs')), '0255');
    assert.strictEqual(hex(sim.parseArea([2, 85], 'inputs')), '0255');
    assert.strictEqual(hex(sim.parseArea('fill:3:0x11', 'inputs')), '111111');
});

const mistakes = [
    ['an int out of range', { values: [{ at: 0, int: 32768 }] }, /-32768\.\.32767/],
    ['a fraction for an integer', { values: [{ at: 0, word: 1.5 }] }, /whole number/],
    ['a negative word', { values: [{ at: 0, word: -1 }] }, /0\.\.65535/],
    ['a real beyond a single', { values: [{ at: 0, real: 1e39 }] }, /32-bit real/],
    ['a bcd too long for its size', { values: [{ at: 0, bcd: 100, size: 1 }] }, /0\.\.99/],
    ['a bcd size of 3', { values: [{ at: 0, bcd: 1, size: 3 }] }, /1, 2 or 4/],
    ['a size on another kind', { values: [{ at: 0, int: 1, size: 1 }] }, /bcd values only/],
    ['two kinds in one value', { values: [{ at: 0, int: 1, word: 2 }] }, /exactly one/],
    ['no kind', { values: [{ at: 0 }] }, /exactly one/],
    ['an unknown key', { values: [{ at: 0, int: 1, unit: 'l' }] }, /unknown key "unit"/],
    ['a missing address', { values: [{ int: 1 }] }, /"at"/],
    ['bit 8', { values: [{ at: 0, bits: { 8: true } }] }, /0\.\.7/],
    ['a bit that is no boolean', { values: [{ at: 0, bits: { 1: 1 } }] }, /true or false/],
    ['a value past the size', { size: 4, values: [{ at: 2, dint: 1 }] }, /runs past/],
    ['neither size nor values', {}, /needs a "size"/],
    ['an unknown area key', { size: 2, value: [] }, /unknown key "value"/],
];

for (const [name, content, message] of mistakes) {
    test(`refuses ${name}`, () => {
        assert.throws(() => sim.parseArea(content, 'merkers'),
                      (e) => e instanceof sim.UsageError && /^merkers/.test(e.message) &&
                             message.test(e.message));
    });
}

test('command-line options override the file wherever they stand', () => {
    const fs = require('node:fs');
    const os = require('node:os');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'plc-sim-'));
    try {
        const file = path.join(dir, 'plc.json');
        fs.writeFileSync(file, JSON.stringify({
            address: '127.0.0.102', merkers: { values: [{ at: 0, int: 1200 }] },
            dbs: { 5: { size: 4, values: [{ at: 2, word: 7 }] } },
        }));
        const settings = sim.parseArguments(['--address', '127.0.0.160', '--config', file]);
        assert.strictEqual(settings.address, '127.0.0.160');
        assert.deepStrictEqual(sim.describeAreas(settings),
                               ['merkers (2 bytes)', '      0  04 B0',
                                'DB5 (4 bytes)', '      0  00 00 00 07']);
    } finally {
        fs.rmSync(dir, { recursive: true });
    }
});
