// Behaviour of the development control tool, driven as the launcher drives it: a child process
// with only HOME and PATH in its environment. Every test gets its own HOME, hence its own world.

import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

const CONTROL = fileURLToPath(new URL('../../packaging/macos/control.mjs', import.meta.url));

function makeTool(t) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-control-'));
    t.after(() => fs.rmSync(home, {recursive: true, force: true}));
    const stateDir = path.join(home, '.quillmar-dev-control');

    const run = (args, {input} = {}) => new Promise((resolve, reject) => {
        const child = spawn(process.execPath, [CONTROL, ...args], {
            env: {HOME: home, PATH: process.env.PATH},
            stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
        });
        const out = [];
        const err = [];
        child.stdout.on('data', (d) => out.push(d));
        child.stderr.on('data', (d) => err.push(d));
        child.on('error', reject);
        child.on(
            'close',
            (status, signal) => resolve({
                status,
                signal,
                stdout: Buffer.concat(out).toString('utf8'),
                stderr: Buffer.concat(err).toString('utf8'),
            }),
        );
        if (input !== undefined)
            child.stdin.end(input);
    });

    const json = async (args, options) => {
        const r = await run(args, options);
        assert.equal(r.status, 0, `${args.join(' ')} failed: ${r.stderr}`);
        return JSON.parse(r.stdout);
    };

    const list = async () => (await json(['realms', 'list', '--json'])).realms;
    const status = (id) => json(['realms', 'status', id, '--json']);
    const observed = async (id) => (await list()).find((r) => r.realm_id === id).observed_state;

    return {home, stateDir, run, json, list, status, observed};
}

test('the seeded world gives list and status documents that agree', async (t) => {
    const tool = makeTool(t);
    const listing = await tool.json(['realms', 'list', '--json']);
    assert.deepEqual(Object.keys(listing), ['realms']);
    const realms = listing.realms;

    const ids = realms.map((r) => r.realm_id);
    assert.equal(new Set(ids).size, ids.length, 'realm ids are unique');
    assert.ok(realms.length >= 5);

    for (const r of realms) {
        for (const key
                 of ['realm_id', 'created_at', 'display_name', 'transport', 'data_dir',
                     'desired_state', 'observed_state', 'render']) {
            assert.equal(typeof r[key], 'string', `${r.realm_id}.${key}`);
        }
        assert.equal(typeof r.autostart, 'boolean');
        assert.equal(
            'service_origin' in r, r.transport === 'paired',
            `${r.realm_id} has service_origin only when paired`);

        const s = await tool.status(r.realm_id);
        assert.equal(s.realm_id, r.realm_id);
        assert.equal(s.created_at, r.created_at);
        assert.equal(s.observed_state, r.observed_state);
        assert.equal(s.running, r.observed_state === 'running');
        assert.equal(s.waiting_human, null);
    }

    const local = realms.find((r) => r.realm_id === 'local');
    assert.equal(local.observed_state, 'running');
    assert.equal(local.render, 'windowed');
    assert.ok(
        realms.some((r) => r.display_name === 'Équipe ventes'), 'non-ASCII name survives as UTF-8');
    assert.ok(
        realms.some((r) => r.transport === 'paired' && r.service_origin.startsWith('https://')));
    const states = new Set(realms.map((r) => r.observed_state));
    for (const s of ['running', 'stopped', 'crashed'])
        assert.ok(states.has(s), `a realm is ${s}`);
    assert.ok(realms.some((r) => r.render === 'background'));
});

test('bad invocations fail with a message, the right status, and change nothing', async (t) => {
    const tool = makeTool(t);
    const before = await tool.list();
    const cases = [
        {args: ['realms', 'status', 'nope', '--json'], status: 1},
        {args: ['realms', 'start', 'nope'], status: 1},
        {args: ['realms', 'open-visible', 'archives'], status: 1},  // stopped
        {args: ['realms', 'hide', 'collecte'], status: 1},          // crashed
        {args: ['realms', 'set-render', 'local', 'hidden'], status: 2},
        {args: ['realms', 'set-render', 'local'], status: 2},
        {args: ['realms', 'status'], status: 2},
        {args: ['realms', 'list', '--jsn'], status: 2},
        {args: ['realms', 'frobnicate', 'local'], status: 2},
        {args: ['nonsense'], status: 2},
        {args: [], status: 2},
    ];
    for (const {args, status} of cases) {
        const r = await tool.run(args);
        assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
        assert.notEqual(r.stderr.trim(), '', `${args.join(' ')} explains itself`);
        assert.equal(r.stdout, '', `${args.join(' ')} prints no document`);
    }
    assert.deepEqual(await tool.list(), before);
});

test('a started realm reads as starting until a later snapshot, then running', async (t) => {
    const tool = makeTool(t);
    assert.equal((await tool.run(['realms', 'start', 'archives'])).status, 0);

    // Bare status reads: each one is a snapshot of its own.
    const first = await tool.status('archives');
    const second = await tool.status('archives');
    assert.deepEqual([first.observed_state, first.running], ['starting', false]);
    assert.deepEqual([second.observed_state, second.running], ['running', true]);

    // Launcher refreshes: a list and the status read after it are one snapshot.
    assert.equal((await tool.run(['realms', 'restart', 'local'])).status, 0);
    const seen = [];
    for (let refresh = 0; refresh < 2; refresh++) {
        seen.push(await tool.observed('local'), (await tool.status('local')).observed_state);
    }
    assert.deepEqual(seen, ['starting', 'starting', 'running', 'running']);

    assert.equal((await tool.run(['realms', 'stop', 'local'])).status, 0);
    const stopped = await tool.status('local');
    assert.deepEqual([stopped.observed_state, stopped.running], ['stopped', false]);
    assert.equal((await tool.list()).find((r) => r.realm_id === 'local').desired_state, 'stopped');
});

test('remove needs a matching confirmation and never takes local', async (t) => {
    const tool = makeTool(t);
    const refused = [
        {args: ['realms', 'remove', 'local', '--confirm', 'local'], status: 1},
        {args: ['realms', 'remove', 'archives', '--confirm', 'Archives'], status: 1},
        {args: ['realms', 'remove', 'archives'], status: 2},
    ];
    for (const {args, status} of refused) {
        const r = await tool.run(args);
        assert.equal(r.status, status, args.join(' '));
        assert.notEqual(r.stderr, '');
    }
    const ids = (await tool.list()).map((r) => r.realm_id);
    assert.ok(ids.includes('local') && ids.includes('archives'));

    assert.equal(
        (await tool.run(['realms', 'remove', 'archives', '--confirm', 'archives'])).status, 0);
    assert.ok(!(await tool.list()).some((r) => r.realm_id === 'archives'));
    assert.equal((await tool.run(['realms', 'status', 'archives', '--json'])).status, 1);
});

test('armed failures hit exactly the next matching commands and do nothing else', async (t) => {
    const tool = makeTool(t);
    await tool.json(['dev', 'fail-next', '2', '3', 'panne du service']);
    assert.equal((await tool.run(['dev', 'state'])).status, 0, 'dev commands are never scripted');

    for (let i = 0; i < 2; i++) {
        const r = await tool.run(['realms', 'start', 'archives']);
        assert.deepEqual(r, {status: 3, signal: null, stdout: '', stderr: 'panne du service'});
    }
    assert.equal(await tool.observed('archives'), 'stopped', 'a failed start did not start');
    assert.equal((await tool.run(['realms', 'start', 'archives'])).status, 0);

    await tool.json(['dev', 'fail-command', 'status', '1', '4']);
    assert.equal(
        (await tool.run(['realms', 'list', '--json'])).status, 0, 'list is not a status command');
    assert.deepEqual(
        await tool.run(['realms', 'status', 'local', '--json']),
        {status: 4, signal: null, stdout: '', stderr: ''});
    assert.equal((await tool.run(['realms', 'status', 'local', '--json'])).status, 0);
});

test('scripted output faults: garbage, extra stderr, echoed stdin', async (t) => {
    const tool = makeTool(t);

    await tool.json(['dev', 'garbage-next', '1', '{"realms": [', '--only', 'status']);
    await tool.list();  // untouched: the fault waits for a status command
    const garbled = await tool.run(['realms', 'status', 'local', '--json']);
    assert.deepEqual([garbled.status, garbled.stdout], [0, '{"realms": [']);
    await tool.status('local');

    await tool.json(['dev', 'stderr-next', '1', 'avertissement']);
    const noisy = await tool.run(['realms', 'list', '--json']);
    assert.equal(noisy.status, 0);
    assert.equal(noisy.stderr, 'avertissement');
    JSON.parse(noisy.stdout);

    await tool.json(['dev', 'echo-stdin', 'stderr']);
    const echoed = await tool.run(['realms', 'list', '--json'], {input: 'ticket-123'});
    assert.equal(echoed.stderr, 'ticket-123');
    JSON.parse(echoed.stdout);
});

test('scripted realm changes: human waits and re-creation', async (t) => {
    const tool = makeTool(t);

    await tool.json(['dev', 'wait-human', 'collecte']);
    assert.deepEqual(
        (await tool.status('collecte')).waiting_human, {reason: 'captcha', category: 'captcha'});
    await tool.json(['dev', 'wait-human', 'local', '-', 'sms']);
    assert.deepEqual((await tool.status('local')).waiting_human, {category: 'sms'});
    await tool.json(['dev', 'clear-wait', 'local']);
    assert.equal((await tool.status('local')).waiting_human, null);

    const old = (await tool.status('local')).created_at;
    await tool.json(['dev', 'recreate', 'local']);
    await tool.json(['dev', 'recreate', 'local']);  // twice within a millisecond must still differ
    const fresh = (await tool.list()).find((r) => r.realm_id === 'local').created_at;
    assert.notEqual(fresh, old);
    assert.equal((await tool.status('local')).created_at, fresh);
});

test('concurrent commands keep the state whole and consume armed faults exactly', async (t) => {
    const tool = makeTool(t);
    await tool.list();  // seed first so every racer starts from the same world
    await tool.json(['dev', 'fail-next', '3', '9']);

    const ids = ['local', 'equipe-ventes', 'archives', 'collecte', 'partenaire'];
    const batch = [];
    for (let i = 0; i < 24; i++) {
        const id = ids[i % ids.length];
        const args = [
            ['realms', 'start', id],
            ['realms', 'stop', id],
            ['realms', 'list', '--json'],
            ['realms', 'status', id, '--json'],
        ][i % 4];
        batch.push(tool.run(args));
    }
    const results = await Promise.all(batch);
    const statuses = results.map((r) => r.status).sort();
    assert.deepEqual(statuses.filter((s) => s === 9).length, 3);
    assert.deepEqual(statuses.filter((s) => s !== 9 && s !== 0), []);
    for (const r of results.filter((r) => r.status === 0 && r.stdout !== ''))
        JSON.parse(r.stdout);

    const state = JSON.parse(fs.readFileSync(path.join(tool.stateDir, 'state.json'), 'utf8'));
    assert.deepEqual(state.realms.map((r) => r.realm_id), ids);
    assert.deepEqual(state.faults, []);
    assert.ok(!fs.existsSync(path.join(tool.stateDir, 'state.lock')), 'no lock left behind');
    const lines =
        fs.readFileSync(path.join(tool.stateDir, 'commands.jsonl'), 'utf8').trimEnd().split('\n');
    assert.equal(lines.length, 2 + 24);
    for (const line of lines)
        JSON.parse(line);
});

test('a lock left by a killed command is broken', async (t) => {
    const tool = makeTool(t);
    await tool.list();
    const dead = spawnSync(process.execPath, ['-e', '']).pid;
    fs.writeFileSync(
        path.join(tool.stateDir, 'state.lock'), JSON.stringify({pid: dead, token: 'gone'}));
    const started = Date.now();
    assert.equal((await tool.run(['realms', 'start', 'archives'])).status, 0);
    assert.ok(Date.now() - started < 4000, 'did not wait for the age limit');
});

test(
    'the command log keeps every argv verbatim and the kind of stdin, never its content',
    async (t) => {
        const tool = makeTool(t);
        await tool.run(['realms', 'status', 'équipe ventes', '--json']);
        await tool.run(['realms', 'list', '--json'], {input: 'top secret'});
        await tool.run(['realms', 'remove', 'archives', '--confirm', 'archives']);

        const log = await tool.json(['dev', 'commands']);
        assert.deepEqual(
            log.filter((e) => e.argv[0] !== 'dev'),
            [
                {argv: ['realms', 'status', 'équipe ventes', '--json'], stdin: 'null'},
                {argv: ['realms', 'list', '--json'], stdin: 'pipe'},
                {argv: ['realms', 'remove', 'archives', '--confirm', 'archives'], stdin: 'null'},
            ],
        );
        assert.deepEqual(log.at(-1), {argv: ['dev', 'commands'], stdin: 'null'});
        for (const file of fs.readdirSync(tool.stateDir)) {
            assert.ok(
                !fs.readFileSync(path.join(tool.stateDir, file), 'utf8').includes('top secret'),
                file);
        }
    });

test('pairing reads the ticket from stdin and refuses realms of another authority', async (t) => {
    const tool = makeTool(t);
    const pair = (args, input) => tool.run(['realms', 'pair', ...args], {input});

    assert.equal((await pair(['https://app.example', 'nouveau'], '')).status, 1);  // no ticket
    assert.equal((await pair(['https://app.example', 'local'], 'x')).status, 1);   // local realm
    const ok = await pair(['https://app.example', 'nouveau', '--label', 'Mon app'], 't1');
    assert.equal(ok.status, 0, ok.stderr);
    const realm = (await tool.list()).find((r) => r.realm_id === 'nouveau');
    assert.equal(realm.transport, 'paired');
    assert.equal(realm.service_origin, 'https://app.example');
    assert.equal(realm.display_name, 'Mon app');
    // Re-pairing the same realm is fine; the ticket itself is never stored, only a fingerprint.
    assert.equal((await pair(['https://app.example', 'nouveau'], 't2')).status, 0);
    const state = fs.readFileSync(path.join(tool.stateDir, 'state.json'), 'utf8');
    assert.ok(!state.includes('"t2"'));

    assert.equal((await tool.run(['install-agent'])).status, 0);
    await tool.json(['dev', 'pair-echo-fail']);
    const leaked = await pair(['https://app.example', 'nouveau'], 'SECRET');
    assert.equal(leaked.status, 1);
    assert.ok(leaked.stderr.startsWith('SECRET'));
});

// ---------------------------------------------------------------------------------------------
// realms captcha: the per-realm CAPTCHA solver settings, as the settings window reads and changes
// them.

test('realms captcha get and set', async (t) => {
    const STAMP = '2024-03-01T08:00:00.000Z';
    const words = (verb, id = 'local', stamp = STAMP) =>
        ['realms', 'captcha', verb, id, '--realm-created-at', stamp, '--json'];
    const get = (tool, ...rest) => tool.run(words('get', ...rest));
    const set = (tool, payload, ...rest) => tool.run(
        words('set', ...rest),
        {input: typeof payload === 'string' ? payload : JSON.stringify(payload)});
    const state = async (tool) => JSON.parse((await get(tool)).stdout);

    await t.test('the key goes in and never comes back out', async (t) => {
        const tool = makeTool(t);
        assert.deepEqual(
            await state(tool),
            {realm_id: 'local', enabled: false, provider: null, api_key_set: false});

        const saved =
            await set(tool, {enabled: true, provider: 'capsolver', api_key: 'cle-secrete'});
        assert.equal(saved.status, 0, saved.stderr);
        const stored = {realm_id: 'local', enabled: true, provider: 'capsolver', api_key_set: true};
        assert.deepEqual(JSON.parse(saved.stdout), stored);
        assert.deepEqual(await state(tool), stored);

        // A change without a key keeps the stored one, so the solver can be enabled again.
        const steps = [
            [{enabled: false, provider: '2captcha'}, {enabled: false, api_key_set: true}],
            [{enabled: true, provider: '2captcha'}, {enabled: true, api_key_set: true}],
            [{enabled: false, provider: '2captcha', remove_key: true},
             {enabled: false, api_key_set: false}],
        ];
        for (const [payload, expected] of steps) {
            const r = await set(tool, payload);
            assert.equal(r.status, 0, r.stderr);
            assert.deepEqual(
                JSON.parse(r.stdout), {realm_id: 'local', provider: '2captcha', ...expected});
        }

        const log = await tool.json(['dev', 'commands']);
        assert.ok(log.filter((e) => e.argv[2] === 'set').every((e) => e.stdin === 'pipe'));
        assert.ok(log.filter((e) => e.argv[2] === 'get').every((e) => e.stdin === 'null'));
        for (const file of fs.readdirSync(tool.stateDir)) {
            const text = fs.readFileSync(path.join(tool.stateDir, file), 'utf8');
            assert.ok(!text.includes('cle-secrete'), file);
        }
    });

    await t.test('refusals exit non-zero with a message and change nothing', async (t) => {
        const tool = makeTool(t);
        assert.equal(
            (await set(tool, {enabled: true, provider: 'capsolver', api_key: 'k'})).status, 0);
        const before = await state(tool);
        const other = '2000-01-01T00:00:00.000Z';
        const ok = {enabled: false, provider: 'capsolver'};
        const cases = [
            {name: 'get, other incarnation', args: words('get', 'local', other), status: 1},
            {name: 'set, other incarnation', args: words('set', 'local', other), input: ok,
             status: 1},
            {name: 'unknown realm', args: words('get', 'nope'), status: 1},
            {name: 'get without a stamp', args: ['realms', 'captcha', 'get', 'local', '--json'],
             status: 2},
            // Status 2 of set means "stored, restart failed": a malformed set never exits 2.
            {name: 'set without a stamp', args: ['realms', 'captcha', 'set', 'local', '--json'],
             input: ok, status: 1},
            {name: 'unknown verb', args: ['realms', 'captcha', 'show', 'local'], status: 2},
            {name: 'enabling while removing the key',
             input: {enabled: true, provider: 'capsolver', remove_key: true}, status: 1},
            {name: 'not JSON', input: 'enabled=true', status: 1},
            {name: 'extra member', input: {...ok, api_key_hint: 'x'}, status: 1},
            {name: 'number for a boolean', input: {enabled: 0, provider: 'capsolver'}, status: 1},
            {name: 'provider not lower-cased', input: {enabled: false, provider: 'CapSolver'},
             status: 1},
            {name: 'key and removal', input: {...ok, api_key: 'k2', remove_key: true}, status: 1},
            {name: 'empty key', input: {...ok, api_key: ''}, status: 1},
        ];
        const asText = (input) => typeof input === 'string' ? input : JSON.stringify(input);
        for (const {name, args = words('set'), input, status} of cases) {
            const r = await tool.run(args, input === undefined ? {} : {input: asText(input)});
            assert.equal(r.status, status, `${name}: ${r.stderr}`);
            assert.notEqual(r.stderr.trim(), '', `${name} explains itself`);
            assert.equal(r.stdout, '', `${name} prints no document`);
        }
        assert.deepEqual(await state(tool), before);

        // With no key stored, enabling is refused.
        assert.equal((await set(tool, {...ok, remove_key: true})).status, 0);
        const refused = await set(tool, {enabled: true, provider: 'capsolver'});
        assert.equal(refused.status, 1);
        assert.match(refused.stderr, /API key/);
    });

    await t.test('dev captcha-fault scripts what the settings window must survive', async (t) => {
        const tool = makeTool(t);
        const change = {enabled: false, provider: '2captcha'};

        await tool.json(['dev', 'captcha-fault', 'restart-fail']);
        assert.equal((await get(tool)).status, 0, 'a get does not take a restart failure');
        const partial = await set(tool, change);
        assert.equal(partial.status, 2);
        assert.deepEqual(JSON.parse(partial.stdout), {
            realm_id: 'local',
            enabled: false,
            provider: '2captcha',
            api_key_set: false,
            partial_failure: 'restart_failed',
        });
        assert.notEqual(partial.stderr, '');
        assert.equal((await state(tool)).provider, '2captcha', 'the change was stored');
        assert.equal((await set(tool, change)).status, 0, 'only the next set fails');

        await tool.json(['dev', 'captcha-fault', 'extra-key', '--only', 'get']);
        assert.equal(Object.keys(await state(tool)).length, 5);
        await tool.json(['dev', 'captcha-fault', 'wrong-realm']);
        assert.notEqual((await state(tool)).realm_id, 'local');
        assert.deepEqual(
            await state(tool),
            {realm_id: 'local', enabled: false, provider: '2captcha', api_key_set: false});

        await tool.json(['dev', 'captcha-fault', 'delay', '--ms', '1500', '--only', 'set']);
        let started = Date.now();
        assert.equal((await get(tool)).status, 0);
        assert.ok(Date.now() - started < 1500, 'a get is not delayed');
        started = Date.now();
        assert.equal((await set(tool, change)).status, 0);
        assert.ok(Date.now() - started >= 1500, 'the set is');

        for (const args of [['delay'], ['restart-fail', '--only', 'get'], ['nonsense'],
                            ['extra-key', '--only', 'list']]) {
            const r = await tool.run(['dev', 'captcha-fault', ...args]);
            assert.equal(r.status, 2, args.join(' '));
        }
    });
});
