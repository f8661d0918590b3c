#!/usr/bin/env node
'use strict';
// A Snap7 server (node-snap7's S7Server) with memory areas given by a JSON file or options.
// Prints one "ready ADDRESS:PORT" line on stdout once it listens; stops on SIGTERM or SIGINT,
// or when its standard input closes, so a parent that dies takes it along.

const fs = require('fs');

const USAGE = `Usage: node snap7_server.js [options]

Serves S7 memory areas on ADDRESS, port 102, with the Snap7 server.

Options:
  --address ADDR      IPv4 address to listen on (default 127.0.0.1)
  --port N            TCP port (default 102)
  --config FILE       JSON file: {"address", "port", "pdu", "inputs", "outputs",
                      "merkers", "dbs": {"N": CONTENT}}; options given later override it
  --inputs CONTENT    process inputs (E, area PE)
  --outputs CONTENT   process outputs (A, area PA)
  --merkers CONTENT   merkers (M, area MK)
  --db N=CONTENT      data block N; may be repeated
  --pdu N             PDU length the server offers (default: Snap7's own)
  --keep-stdin-open   do not stop when standard input closes
  --verbose           print the server's events on stderr
  --help              print this text

CONTENT is one of
  hex:0011AAFF        the bytes written out (spaces, ':' and '-' between bytes allowed)
  fill:SIZE:BYTE      SIZE bytes of the value BYTE (decimal or 0x..)
  counter:SIZE        SIZE bytes, byte i holding i modulo 256
In the JSON file CONTENT may also be an array of byte values.

On start the server prints "ready ADDRESS:PORT" on stdout. Exit status: 0 after a stop,
1 on a failure, 2 on a usage error, 3 when the address and port are taken by another listener.`;

// Lets a caller that picks addresses at run time try the next one.
const EXIT_ADDRESS_IN_USE = 3;

class UsageError extends Error {}

function parseInteger(text, what) {
    const value = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16)
                : /^[0-9]+$/.test(text) ? parseInt(text, 10) : NaN;
    if (!Number.isSafeInteger(value)) throw new UsageError(`${what}: not a number: ${text}`);
    return value;
}

// Turns a CONTENT description into the bytes of an area.
function parseContent(spec, what) {
    if (Array.isArray(spec)) {
        if (!spec.every((b) => Number.isInteger(b) && b >= 0 && b <= 255))
            throw new UsageError(`${what}: every byte must be 0..255`);
        return Buffer.from(spec);
    }
    if (typeof spec !== 'string') {
        throw new UsageError(`${what}: content must be a string or an array`);
    }
    const colon = spec.indexOf(':');
    const kind = colon < 0 ? spec : spec.slice(0, colon);
    const rest = colon < 0 ? '' : spec.slice(colon + 1);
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
    throw new UsageError(`${what}: unknown content "${spec}" (hex:, fill: or counter:)`);
}

function areaSize(text, what) {
    const size = parseInteger(text ?? '', `${what} size`);
    if (size < 1 || size > 65536) throw new UsageError(`${what}: size must be 1..65536`);
    return size;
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

// The settings: defaults, then the JSON file, then the other options in order.
function parseArguments(argv) {
    const settings = {
        address: '127.0.0.1', port: 102, pdu: undefined, areas: {}, dbs: new Map(),
        keepStdinOpen: false, verbose: false, help: false,
    };
    const takesValue = new Set(['--address', '--port', '--config', '--inputs', '--outputs',
                                '--merkers', '--db', '--pdu']);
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
        switch (option) {
            case '--help': settings.help = true; break;
            case '--keep-stdin-open': settings.keepStdinOpen = true; break;
            case '--verbose': settings.verbose = true; break;
            case '--address': settings.address = value; break;
            case '--port': settings.port = parseInteger(value, '--port'); break;
            case '--pdu': settings.pdu = parseInteger(value, '--pdu'); break;
            case '--config': applyConfig(settings, readConfig(value)); break;
            case '--inputs': settings.areas.inputs = parseContent(value, '--inputs'); break;
            case '--outputs': settings.areas.outputs = parseContent(value, '--outputs'); break;
            case '--merkers': settings.areas.merkers = parseContent(value, '--merkers'); break;
            case '--db': {
                const [n, spec] = parseDbOption(value);
                settings.dbs.set(n, parseContent(spec, `DB${n}`));
                break;
            }
            default: throw new UsageError(`unknown option: ${option}`);
        }
    }
    if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(settings.address))
        throw new UsageError(`--address must be an IPv4 address, got ${settings.address}`);
    if (settings.port < 1 || settings.port > 65535) throw new UsageError('--port must be 1..65535');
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

function applyConfig(settings, config) {
    const known = new Set(['address', 'port', 'pdu', 'inputs', 'outputs', 'merkers', 'dbs']);
    for (const key of Object.keys(config)) {
        if (!known.has(key)) throw new UsageError(`config: unknown key "${key}"`);
    }
    if (config.address !== undefined) settings.address = String(config.address);
    if (config.port !== undefined) settings.port = parseInteger(String(config.port), 'config port');
    if (config.pdu !== undefined) settings.pdu = parseInteger(String(config.pdu), 'config pdu');
    for (const area of ['inputs', 'outputs', 'merkers']) {
        if (config[area] !== undefined) settings.areas[area] = parseContent(config[area], area);
    }
    for (const [n, spec] of Object.entries(config.dbs ?? {})) {
        settings.dbs.set(dbNumber(n), parseContent(spec, `DB${n}`));
    }
}

// Registers the areas and starts listening; resolves with the running server.
function startServer(settings, log) {
    const snap7 = require('node-snap7');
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

// Resolves with the reason once the server is asked to stop.
function stopRequested(keepStdinOpen) {
    return new Promise((resolve) => {
        process.once('SIGTERM', () => resolve('SIGTERM'));
        process.once('SIGINT', () => resolve('SIGINT'));
        if (keepStdinOpen) {
            // The listener runs on Snap7's own threads, which do not keep Node alive.
            setInterval(() => {}, 1 << 30);
        } else {
            process.stdin.on('end', () => resolve('stdin closed'));
            process.stdin.on('error', () => resolve('stdin closed'));
            process.stdin.resume();
        }
    });
}

async function main(argv) {
    let settings;
    try {
        settings = parseArguments(argv);
    } catch (e) {
        if (!(e instanceof UsageError)) throw e;
        process.stderr.write(`snap7_server: ${e.message}\n(--help lists the options)\n`);
        return 2;
    }
    if (settings.help) {
        process.stdout.write(`${USAGE}\n`);
        return 0;
    }
    const log = settings.verbose ? (text) => process.stderr.write(`snap7_server: ${text}\n`) : null;
    const stop = stopRequested(settings.keepStdinOpen);
    let server;
    try {
        server = await startServer(settings, log);
    } catch (e) {
        process.stderr.write(`snap7_server: ${e.message}\n`);
        return e.addressInUse ? EXIT_ADDRESS_IN_USE : 1;
    }
    process.stdout.write(`ready ${settings.address}:${settings.port}\n`);
    const reason = await stop;
    if (log) log(`stopping (${reason})`);
    server.Stop();
    return 0;
}

module.exports = { parseArguments, parseContent, startServer, UsageError };

if (require.main === module) {
    main(process.argv.slice(2)).then(
        (code) => process.exit(code),
        (e) => {
            process.stderr.write(`snap7_server: ${e.stack || e}\n`);
            process.exit(1);
        });
}
