#!/usr/bin/env node
'use strict';
// The PLC simulator: the Snap7 server of node-snap7 serving inputs, outputs, merkers and data
// blocks whose contents come from a JSON file (as typed values or bytes) or from options.
// Prints one "ready ADDRESS:PORT" line on stdout once it listens; stops on SIGTERM or SIGINT,
// or when its standard input (a pipe or file, not a terminal) ends, so a parent that dies takes
// it along.

const fs = require('fs');

const USAGE = `Usage: node sim/plc_sim.js [options]

Serves S7 memory areas on ADDRESS, port 102, as an S7 controller would.

Options:
  --config FILE       JSON file with the address and the areas (see the README); the
                      options below override what it says, wherever they stand
  --address ADDR      IPv4 address to listen on (default 127.0.0.1)
  --port N            TCP port (default 102; below 1024 needs root)
  --inputs CONTENT    process inputs (E)
  --outputs CONTENT   process outputs (A)
  --merkers CONTENT   merkers (M)
  --db N=CONTENT      data block N (1..65535); may be repeated
  --pdu N             PDU length the server offers (default: Snap7's own)
  --cpu-status STATE  operating state the server reports: run (default) or stop; a line
                      "cpu-status run" or "cpu-status stop" on standard input changes it
  --keep-running      do not stop when standard input ends (for a start in the background)
  --dump              print the contents of every area and exit without serving
  --verbose           print the served areas and the server's events on stderr
  --help              print this text

CONTENT is one of
  hex:0011AAFF        the bytes written out (spaces, ':' and '-' between bytes allowed)
  fill:SIZE:BYTE      SIZE bytes of the value BYTE (decimal or 0x..)
  counter:SIZE        SIZE bytes, byte i holding i modulo 256

Once it listens it prints "ready ADDRESS:PORT" on stdout. It stops on SIGTERM or Ctrl-C, and
when its standard input ends unless that is a terminal or --keep-running is given. Exit status:
0 after a stop, 1 on a failure, 2 on a usage error, 3 when the address and port are taken.`;

// Lets a caller that picks addresses at run time try the next one.
const EXIT_ADDRESS_IN_USE = 3;

const MAX_AREA_SIZE = 65536;

class UsageError extends Error {}

function parseInteger(text, what) {
    const value = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16)
                : /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
    if (!Number.isSafeInteger(value)) throw new UsageError(`${what}: not a number: ${text}`);
    return value;
}

// Turns a CONTENT description (a string, or an array of byte values) into bytes.
function parseContent(content, what) {
    if (Array.isArray(content)) {
        if (content.length === 0 || !content.every((b) => Number.isInteger(b) && b >= 0 && b <= 255))
            throw new UsageError(`${what}: a byte array needs at least one byte, each 0..255`);
        return Buffer.from(content);
    }
    if (typeof content !== 'string') {
        throw new UsageError(`${what}: content must be a string or an array`);
    }
    const colon = content.indexOf(':');
    const kind = colon < 0 ? content : content.slice(0, colon);
    const rest = colon < 0 ? '' : content.slice(colon + 1);
    if (kind === 'hex') {
        const digits = rest.replace(/[\s:-]/g, '');
        if (digits.length === 0 || digits.length % 2 !== 0 || !/^[0-9a-f]*$/i.test(digits))
            throw new UsageError(`${what}: hex content needs an even, non-zero count of digits`);
        return Buffer.from(digits, 'hex');
    }
    if (kind === 'fill') {
        const [size, byte] = rest.split(':');
        const value = parseInteger(byte ?? '', `${what} fill byte`);
        if (value > 255) throw new UsageError(`${what}: fill byte above 255`);
        return Buffer.alloc(areaSize(size, what), value);
    }
    if (kind === 'counter') {
        const buffer = Buffer.alloc(areaSize(rest, what));
        for (let i = 0; i < buffer.length; ++i) buffer[i] = i & 0xff;
        return buffer;
    }
    throw new UsageError(`${what}: unknown content "${content}" (hex:, fill: or counter:)`);
}

function areaSize(text, what) {
    const size = parseInteger(text ?? '', `${what} size`);
    if (size < 1 || size > MAX_AREA_SIZE) throw new UsageError(`${what}: size must be 1..65536`);
    return size;
}

// Typed values, stored big-endian as an S7 controller holds them.
function integerIn(value, low, high, what) {
    if (!Number.isInteger(value) || value < low || value > high)
        throw new UsageError(`${what}: needs a whole number in ${low}..${high}, ` +
                             `got ${JSON.stringify(value)}`);
    return value;
}

const BCD_DIGITS = { 1: 2, 2: 4, 4: 8 };

// S5TIME time bases in milliseconds, by the code in bits 13-12; three BCD digits count them.
const S5TIME_BASES = [10, 100, 1000, 10000];

// Milliseconds in the smallest time base that holds them exactly.
function s5time(v, what) {
    integerIn(v, 0, 999 * 10000, what);
    const code = S5TIME_BASES.findIndex((base) => v % base === 0 && v / base <= 999);
    if (code < 0) {
        throw new UsageError(`${what}: ${v} ms is no whole count of 10 ms up to 9990 ms, ` +
                             `100 ms up to 99900 ms, 1 s up to 999 s or 10 s up to 9990 s`);
    }
    const digits = String(v / S5TIME_BASES[code]).padStart(3, '0');
    return Buffer.from(code.toString() + digits, 'hex');
}

const ENCODERS = {
    byte: (v, what) => Buffer.from([integerIn(v, 0, 255, what)]),
    sint: (v, what) => {
        const b = Buffer.alloc(1);
        b.writeInt8(integerIn(v, -128, 127, what));
        return b;
    },
    int: (v, what) => {
        const b = Buffer.alloc(2);
        b.writeInt16BE(integerIn(v, -32768, 32767, what));
        return b;
    },
    word: (v, what) => {
        const b = Buffer.alloc(2);
        b.writeUInt16BE(integerIn(v, 0, 65535, what));
        return b;
    },
    uint: (v, what) => {
        const b = Buffer.alloc(2);
        b.writeUInt16BE(integerIn(v, 0, 65535, what));
        return b;
    },
    s5time,
    dint: (v, what) => {
        const b = Buffer.alloc(4);
        b.writeInt32BE(integerIn(v, -2147483648, 2147483647, what));
        return b;
    },
    dword: (v, what) => {
        const b = Buffer.alloc(4);
        b.writeUInt32BE(integerIn(v, 0, 4294967295, what));
        return b;
    },
    udint: (v, what) => {
        const b = Buffer.alloc(4);
        b.writeUInt32BE(integerIn(v, 0, 4294967295, what));
        return b;
    },
    // Milliseconds, signed, as TIME holds them.
    time: (v, what) => {
        const b = Buffer.alloc(4);
        b.writeInt32BE(integerIn(v, -2147483648, 2147483647, what));
        return b;
    },
    real: (v, what) => {
        // The nearest IEEE single; a value too large for one is a mistake, not infinity.
        if (typeof v !== 'number' || !Number.isFinite(Math.fround(v)))
            throw new UsageError(`${what}: needs a number within the range of a 32-bit real`);
        const b = Buffer.alloc(4);
        b.writeFloatBE(v);
        return b;
    },
    bcd: (v, what, size) => {
        const digits = BCD_DIGITS[size];
        integerIn(v, 0, 10 ** digits - 1, `${what} of ${size} byte${size > 1 ? 's' : ''}`);
        return Buffer.from(String(v).padStart(digits, '0'), 'hex');
    },
    bytes: (v, what) => parseContent(v, what),
};

// One entry of "values": where it goes and what it does to the bytes there.
function parseValue(entry, what) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry))
        throw new UsageError(`${what}: must be an object such as {"at": 10, "int": 1200}`);
    const isKind = (k) => Object.hasOwn(ENCODERS, k) || k === 'bits';
    const kinds = Object.keys(entry).filter(isKind);
    const unknown = Object.keys(entry).filter((k) => !isKind(k) && k !== 'at' && k !== 'size');
    if (unknown.length > 0) throw new UsageError(`${what}: unknown key "${unknown[0]}"`);
    if (kinds.length !== 1) {
        throw new UsageError(`${what}: needs exactly one of ` +
                             `${[...Object.keys(ENCODERS), 'bits'].join(', ')}`);
    }
    const kind = kinds[0];
    const at = integerIn(entry.at, 0, MAX_AREA_SIZE - 1, `${what} "at"`);
    const label = `${what} (${kind} at ${at})`;
    if (entry.size !== undefined && kind !== 'bcd')
        throw new UsageError(`${label}: "size" belongs to bcd values only`);
    if (kind === 'bits') return { at, bits: parseBits(entry.bits, label), length: 1 };
    let size = 2;
    if (kind === 'bcd' && entry.size !== undefined) {
        size = entry.size;
        if (!Number.isInteger(size) || !Object.hasOwn(BCD_DIGITS, size))
            throw new UsageError(`${label}: bcd size must be 1, 2 or 4`);
    }
    const bytes = ENCODERS[kind](entry[kind], label, size);
    return { at, bytes, length: bytes.length };
}

function parseBits(bits, what) {
    if (bits === null || typeof bits !== 'object' || Array.isArray(bits))
        throw new UsageError(`${what}: bits must be an object such as {"0": true, "3": false}`);
    const changes = [];
    for (const [bit, on] of Object.entries(bits)) {
        if (!/^[0-7]$/.test(bit)) throw new UsageError(`${what}: bit numbers are 0..7, got ${bit}`);
        if (typeof on !== 'boolean')
            throw new UsageError(`${what}: bit ${bit} must be true or false`);
        changes.push([Number(bit), on]);
    }
    return changes;
}

// An area given as {"size": N, "values": [...]}; the values are written in the order given.
function parseTypedArea(content, what) {
    for (const key of Object.keys(content)) {
        if (key !== 'size' && key !== 'values')
            throw new UsageError(`${what}: unknown key "${key}" (size, values)`);
    }
    const values = content.values ?? [];
    if (!Array.isArray(values)) throw new UsageError(`${what}: "values" must be an array`);
    const writes = values.map((entry, i) => parseValue(entry, `${what} value ${i + 1}`));
    const end = Math.max(0, ...writes.map((w) => w.at + w.length));
    let size = end;
    if (content.size !== undefined) {
        size = integerIn(content.size, 1, MAX_AREA_SIZE, `${what} "size"`);
        const beyond = writes.find((w) => w.at + w.length > size);
        if (beyond) {
            throw new UsageError(`${what}: a value at ${beyond.at} runs past the area's ` +
                                 `${size} bytes`);
        }
    }
    if (size < 1) throw new UsageError(`${what}: needs a "size" or at least one value`);
    if (size > MAX_AREA_SIZE) throw new UsageError(`${what}: values run past 65536 bytes`);
    const buffer = Buffer.alloc(size);
    for (const w of writes) {
        if (w.bits) {
            for (const [bit, on] of w.bits) {
                buffer[w.at] = on ? buffer[w.at] | (1 << bit) : buffer[w.at] & ~(1 << bit);
            }
        } else {
            w.bytes.copy(buffer, w.at);
        }
    }
    return buffer;
}

// An area of the JSON file: typed values, or CONTENT as on the command line.
function parseArea(content, what) {
    if (content !== null && typeof content === 'object' && !Array.isArray(content))
        return parseTypedArea(content, what);
    return parseContent(content, what);
}

function parseDbOption(text) {
    const eq = text.indexOf('=');
    if (eq < 0) throw new UsageError(`--db needs N=CONTENT, got ${text}`);
    return [dbNumber(text.slice(0, eq)), text.slice(eq + 1)];
}

function dbNumber(text) {
    const n = parseInteger(String(text), 'data block number');
    if (n < 1 || n > 65535) throw new UsageError(`data block number must be 1..65535, got ${text}`);
    return n;
}

// The settings: defaults, then the JSON files, then the other options in their order.
function parseArguments(argv) {
    const settings = {
        address: '127.0.0.1', port: 102, pdu: undefined, cpuStatus: undefined, areas: {},
        dbs: new Map(),
        keepRunning: false, dump: false, verbose: false, help: false,
    };
    const takesValue = new Set(['--address', '--port', '--config', '--inputs', '--outputs',
                                '--merkers', '--db', '--pdu', '--cpu-status']);
    const options = [];
    for (let i = 0; i < argv.length; ++i) {
        let option = argv[i];
        let value;
        const eq = option.indexOf('=');
        if (option.startsWith('--') && eq > 0 && takesValue.has(option.slice(0, eq))) {
            value = option.slice(eq + 1);
            option = option.slice(0, eq);
        } else if (takesValue.has(option)) {
            if (i + 1 >= argv.length) throw new UsageError(`${option} needs a value`);
            value = argv[++i];
        }
        options.push([option, value]);
    }
    for (const [option, value] of options) {
        if (option === '--config') applyConfig(settings, readConfig(value), value);
    }
    for (const [option, value] of options) {
        switch (option) {
            case '--config': break;
            case '--help': settings.help = true; break;
            case '--keep-running':
            case '--keep-stdin-open':  // the name scripts of the test peer know
                settings.keepRunning = true;
                break;
            case '--dump': settings.dump = true; break;
            case '--verbose': settings.verbose = true; break;
            case '--address': settings.address = value; break;
            case '--port': settings.port = parseInteger(value, '--port'); break;
            case '--pdu': settings.pdu = parseInteger(value, '--pdu'); break;
            case '--cpu-status':
                if (value !== 'run' && value !== 'stop')
                    throw new UsageError(`--cpu-status must be run or stop, got ${value}`);
                settings.cpuStatus = value;
                break;
            case '--inputs': settings.areas.inputs = parseContent(value, '--inputs'); break;
            case '--outputs': settings.areas.outputs = parseContent(value, '--outputs'); break;
            case '--merkers': settings.areas.merkers = parseContent(value, '--merkers'); break;
            case '--db': {
                const [n, content] = parseDbOption(value);
                settings.dbs.set(n, parseContent(content, `DB${n}`));
                break;
            }
            default: throw new UsageError(`unknown option: ${option}`);
        }
    }
    if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(settings.address))
        throw new UsageError(`the address must be an IPv4 address, got ${settings.address}`);
    if (settings.port < 1 || settings.port > 65535)
        throw new UsageError('the port must be 1..65535');
    return settings;
}

function readConfig(path) {
    let text;
    try {
        text = fs.readFileSync(path, 'utf8');
    } catch (e) {
        throw new UsageError(`cannot read ${path}: ${e.message}`);
    }
    try {
        return JSON.parse(text);
    } catch (e) {
        throw new UsageError(`${path}: ${e.message}`);
    }
}

function applyConfig(settings, config, file = 'config') {
    if (config === null || typeof config !== 'object' || Array.isArray(config))
        throw new UsageError(`${file}: must hold one JSON object`);
    const known =
        new Set(['address', 'port', 'pdu', 'cpuStatus', 'inputs', 'outputs', 'merkers', 'dbs']);
    for (const key of Object.keys(config)) {
        if (!known.has(key)) throw new UsageError(`${file}: unknown key "${key}"`);
    }
    if (config.address !== undefined) settings.address = String(config.address);
    if (config.port !== undefined)
        settings.port = parseInteger(String(config.port), `${file}: port`);
    if (config.pdu !== undefined) settings.pdu = parseInteger(String(config.pdu), `${file}: pdu`);
    if (config.cpuStatus !== undefined) {
        if (config.cpuStatus !== 'run' && config.cpuStatus !== 'stop')
            throw new UsageError(`${file}: "cpuStatus" must be "run" or "stop"`);
        settings.cpuStatus = config.cpuStatus;
    }
    for (const area of ['inputs', 'outputs', 'merkers']) {
        if (config[area] !== undefined) settings.areas[area] = parseArea(config[area], area);
    }
    const dbs = config.dbs ?? {};
    if (dbs === null || typeof dbs !== 'object' || Array.isArray(dbs))
        throw new UsageError(`${file}: "dbs" must be an object such as {"5": {...}}`);
    for (const [n, content] of Object.entries(dbs)) {
        settings.dbs.set(dbNumber(n), parseArea(content, `DB${n}`));
    }
}

// Every area as "NAME (N bytes)" followed by lines of 16 bytes in hex.
function describeAreas(settings) {
    const lines = [];
    const show = (name, buffer) => {
        lines.push(`${name} (${buffer.length} byte${buffer.length === 1 ? '' : 's'})`);
        for (let at = 0; at < buffer.length; at += 16) {
            const hex = [...buffer.subarray(at, at + 16)]
                            .map((b) => b.toString(16).toUpperCase().padStart(2, '0'));
            lines.push(`  ${String(at).padStart(5)}  ${hex.join(' ')}`);
        }
    };
    for (const name of ['inputs', 'outputs', 'merkers']) {
        if (settings.areas[name]) show(name, settings.areas[name]);
    }
    for (const n of [...settings.dbs.keys()].sort((a, b) => a - b)) {
        show(`DB${n}`, settings.dbs.get(n));
    }
    return lines;
}

function loadSnap7() {
    return require('node-snap7');
}

// Registers the areas and starts listening; resolves with the running server.
function startServer(settings, log) {
    const snap7 = loadSnap7();
    const server = new snap7.S7Server();
    const codes = {
        inputs: server.srvAreaPE, outputs: server.srvAreaPA, merkers: server.srvAreaMK,
    };
    const check = (ok, what) => {
        if (!ok) throw new Error(`${what}: ${server.ErrorText(server.LastError())}`);
    };
    check(server.SetParam(server.LocalPort, settings.port), 'port');
    if (settings.pdu !== undefined) {
        check(server.SetParam(server.PDURequest, settings.pdu), 'PDU length');
    }
    if (settings.cpuStatus !== undefined) {
        const status = { run: server.S7CpuStatusRun, stop: server.S7CpuStatusStop };
        check(server.SetCpuStatus(status[settings.cpuStatus]), 'CPU status');
    }
    for (const [name, buffer] of Object.entries(settings.areas)) {
        check(server.RegisterArea(codes[name], buffer), name);
    }
    for (const [n, buffer] of settings.dbs) {
        check(server.RegisterArea(server.srvAreaDB, n, buffer), `DB${n}`);
    }
    // Events cross into JavaScript for every request; unwatched, they only cost time.
    if (log) server.on('event', (event) => log(server.EventText(event)));
    else server.SetEventMask(server.evcNone);
    return new Promise((resolve, reject) => {
        server.StartTo(settings.address, (error) => {
            if (!error) return resolve(server);
            const e = new Error(`cannot listen on ${settings.address}:${settings.port}: ` +
                                `${server.ErrorText(error).trim()} (${error})`);
            e.addressInUse = /address already in use/i.test(server.ErrorText(error));
            reject(e);
        });
    });
}

// Resolves with the reason once the simulator is asked to stop.
function stopRequested(keepRunning) {
    return new Promise((resolve) => {
        process.once('SIGTERM', () => resolve('SIGTERM'));
        process.once('SIGINT', () => resolve('SIGINT'));
        // The listener runs on Snap7's own threads, which do not keep Node alive.
        setInterval(() => {}, 1 << 30);
        // A terminal never ends by itself, and reading it from the background stops the job.
        if (!keepRunning && !process.stdin.isTTY) {
            process.stdin.on('end', () => resolve('stdin closed'));
            process.stdin.on('error', () => resolve('stdin closed'));
            process.stdin.resume();
        }
    });
}

// Lines on standard input change the running server: "cpu-status run" or "cpu-status stop",
// each answered by the same line on standard output once it holds.
function takeCommands(server) {
    let pending = '';
    process.stdin.on('data', (chunk) => {
        pending += chunk.toString();
        for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const line = pending.slice(0, end).trim();
            pending = pending.slice(end + 1);
            const match = /^cpu-status (run|stop)$/.exec(line);
            if (!match) {
                process.stdout.write(`unknown command: ${line}\n`);
                continue;
            }
            const status = match[1] === 'run' ? server.S7CpuStatusRun : server.S7CpuStatusStop;
            process.stdout.write(server.SetCpuStatus(status) ? `${line}\n` : `failed: ${line}\n`);
        }
    });
}

async function main(argv) {
    let settings;
    try {
        settings = parseArguments(argv);
    } catch (e) {
        if (!(e instanceof UsageError)) throw e;
        process.stderr.write(`plc_sim: ${e.message}\n(--help lists the options)\n`);
        return 2;
    }
    if (settings.help) {
        process.stdout.write(`${USAGE}\n`);
        return 0;
    }
    if (settings.dump) {
        process.stdout.write(describeAreas(settings).map((l) => `${l}\n`).join(''));
        return 0;
    }
    const log = settings.verbose ? (text) => process.stderr.write(`plc_sim: ${text}\n`) : null;
    if (log) describeAreas(settings).forEach(log);
    const stop = stopRequested(settings.keepRunning);
    let server;
    try {
        server = await startServer(settings, log);
    } catch (e) {
        process.stderr.write(`plc_sim: ${e.message}\n`);
        return e.addressInUse ? EXIT_ADDRESS_IN_USE : 1;
    }
    process.stdout.write(`ready ${settings.address}:${settings.port}\n`);
    if (!process.stdin.isTTY) takeCommands(server);
    const reason = await stop;
    if (log) log(`stopping (${reason})`);
    server.Stop();
    return 0;
}

module.exports = {
    parseArguments, parseContent, parseArea, describeAreas, startServer, loadSnap7, main,
    UsageError,
};

if (require.main === module) {
    main(process.argv.slice(2)).then(
        (code) => process.exit(code),
        (e) => {
            process.stderr.write(`plc_sim: ${e.stack || e}\n`);
            process.exit(1);
        });
}
