#!/usr/bin/env node
'use strict';
// Asks node-snap7's own client (S7Client.PlcStatus) for the operating state of the S7 server at
// ADDRESS (rack 0, slot 2) and prints "status N": 8 RUN, 4 STOP, 0 unknown.

function main() {
    const address = process.argv[2];
    if (!address) throw new Error('Usage: node snap7_plc_status.js ADDRESS');
    // node-snap7 is installed beside the simulator, its one home.
    const snap7 = require('../../sim/plc_sim.js').loadSnap7();
    const client = new snap7.S7Client();
    const fail = (what) => {
        throw new Error(`${what}: ${client.ErrorText(client.LastError())}`);
    };
    if (!client.ConnectTo(address, 0, 2)) fail('ConnectTo');
    const status = client.PlcStatus();
    if (status === false) fail('PlcStatus');
    client.Disconnect();
    process.stdout.write(`status ${status}\n`);
}

try {
    main();
} catch (e) {
    process.stderr.write(`snap7_plc_status: ${e.message}\n`);
    process.exit(1);
}
