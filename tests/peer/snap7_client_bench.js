#!/usr/bin/env node
'use strict';
// Times node-snap7's own client (S7Client, synchronous calls) against a running S7 server, for
// the library benchmark to set beside its own figures. Prints one line per kind of sample:
//   read_ns N N N ...      one merker read of --size bytes each
//   connect_ns N N N ...   one ConnectTo each (TCP, ISO connection, S7 setup)

const USAGE = `Usage: node snap7_client_bench.js --address ADDR [--reads N] [--connects N]
                                  [--warmup N] [--start N] [--size N]`;

function parse(argv) {
    const o = { address: null, reads: 2000, connects: 100, warmup: 100, start: 0, size: 2 };
    for (let i = 0; i < argv.length; i += 2) {
        const key = argv[i].replace(/^--/, '');
        const value = argv[i + 1];
        if (!(key in o) || value === undefined) throw new Error(`bad option ${argv[i]}\n${USAGE}`);
        o[key] = key === 'address' ? value : Number.parseInt(value, 10);
    }
    if (!o.address) throw new Error(USAGE);
    return o;
}

function main() {
    const o = parse(process.argv.slice(2));
    // node-snap7 is installed beside the simulator, its one home.
    const snap7 = require('../../sim/plc_sim.js').loadSnap7();
    const client = new snap7.S7Client();
    const ns = () => process.hrtime.bigint();
    const fail = (what) => {
        throw new Error(`${what}: ${client.ErrorText(client.LastError())}`);
    };

    const connects = [];
    for (let i = 0; i < o.connects + 5; ++i) {
        const t0 = ns();
        const ok = client.ConnectTo(o.address, 0, 2);
        const t1 = ns();
        if (!ok) fail('ConnectTo');
        client.Disconnect();
        if (i >= 5) connects.push(t1 - t0);
    }

    if (!client.ConnectTo(o.address, 0, 2)) fail('ConnectTo');
    const reads = [];
    for (let i = 0; i < o.warmup + o.reads; ++i) {
        const t0 = ns();
        const data = client.MBRead(o.start, o.size);
        const t1 = ns();
        if (!data || data.length !== o.size) fail('MBRead');
        if (i >= o.warmup) reads.push(t1 - t0);
    }
    client.Disconnect();
    process.stdout.write(`read_ns ${reads.join(' ')}\nconnect_ns ${connects.join(' ')}\n`);
}

try {
    main();
} catch (e) {
    process.stderr.write(`snap7_client_bench: ${e.message}\n`);
    process.exit(1);
}
