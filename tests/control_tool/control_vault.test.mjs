// The vault family of the development control tool, driven as the launcher's vault runner drives
// it: a child with only HOME and PATH, payloads on stdin. Every test gets its own HOME.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {isValidOrigin, SEEDED_ITEMS, unsealSecret} from '../../packaging/macos/control_vault.mjs';

const CONTROL = fileURLToPath(new URL('../../packaging/macos/control.mjs', import.meta.url));

// Seeded realm stamps, as the realm family seeds them.
const STAMP = {
    'local': '2024-03-01T08:00:00.000Z',
    'equipe-ventes': '2024-03-04T09:30:00.000Z',
    'archives': '2024-03-05T10:15:00.000Z',
    'collecte': '2024-03-06T22:00:00.000Z',
    'partenaire': '2024-03-08T14:45:00.000Z',
};
const ITEM_ID = /^[a-z2-7]{26}$/;

function makeTool(t) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-vault-'));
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
        child.on('close', (status) => resolve({
                              status,
                              stdout: Buffer.concat(out).toString('utf8'),
                              stderr: Buffer.concat(err).toString('utf8'),
                          }));
        if (input !== undefined)
            child.stdin.end(input);
    });

    const json = async (args, options) => {
        const r = await run(args, options);
        assert.equal(r.status, 0, `${args.join(' ')} failed: ${r.stderr}`);
        return JSON.parse(r.stdout);
    };

    const realm = (id, stamp = STAMP[id]) => ['--realm', id, '--realm-created-at', stamp];
    const credentials = async (id, stamp) =>
        (await json(['vault', 'credentials', 'list', ...realm(id, stamp), '--json'])).credentials;
    const passkeys = async (id, stamp) =>
        (await json(['vault', 'passkeys', 'list', ...realm(id, stamp), '--json'])).passkeys;
    const items = async () => (await json(['vault', 'items', 'list', '--json'])).items;
    const grants = async () => json(['vault', 'grants', 'list', '--json']);
    const addCredential = (id, payload) => run(
        ['vault', 'credentials', 'add', ...realm(id), '--json'], {input: JSON.stringify(payload)});
    const updateCredential = (id, account, payload) =>
        run(['vault', 'credentials', 'update', ...realm(id), '--account', account, '--json'],
            {input: JSON.stringify(payload)});
    const stateText = () => fs.readFileSync(path.join(stateDir, 'state.json'), 'utf8');
    const everyFile = () => fs.readdirSync(stateDir).map(
        (f) => fs.readFileSync(path.join(stateDir, f)).toString('latin1'));

    return {
        home,
        stateDir,
        run,
        json,
        realm,
        credentials,
        passkeys,
        items,
        grants,
        addCredential,
        updateCredential,
        stateText,
        everyFile,
    };
}

const sameMembers = (object, names) =>
    assert.deepEqual(Object.keys(object).sort(), [...names].sort());

test(
    'the seeded vault gives the documents the launcher reads, and one coherent model',
    async (t) => {
        const tool = makeTool(t);
        const items = await tool.items();
        const snapshot = await tool.grants();

        sameMembers(snapshot, ['version', 'generation', 'grants']);
        assert.equal(snapshot.version, 1);
        assert.ok(Number.isInteger(snapshot.generation) && snapshot.generation >= 0);
        sameMembers(snapshot.grants, Object.keys(STAMP));

        const byId = new Map(items.map((i) => [i.item_id, i]));
        assert.equal(byId.size, items.length, 'item ids are unique');
        for (const item of items) {
            assert.match(item.item_id, ITEM_ID);
            assert.ok(Number.isInteger(item.version) && item.version >= 1);
            if (item.kind === 'credential') {
                sameMembers(item, [
                    'item_id', 'kind', 'version', 'origin', 'username', 'has_password', 'has_totp'
                ]);
                assert.ok(isValidOrigin(item.origin), item.origin);
            } else {
                assert.equal(item.kind, 'passkey');
                sameMembers(item, [
                    'item_id', 'kind', 'version', 'rp_id', 'sign_count_mode', 'credential_id',
                    'sign_count', 'attachment', 'user_handle'
                ]);
                assert.ok(['synced', 'counted'].includes(item.sign_count_mode));
            }
        }

        // Each realm lists exactly the credentials and passkeys its grant gives it.
        for (const id of Object.keys(STAMP)) {
            const grant = snapshot.grants[id];
            sameMembers(grant, grant.mode === 'list' ? ['mode', 'items'] : ['mode']);
            const granted = items.filter(
                (i) => grant.mode === 'all' ||
                    (grant.mode === 'list' && grant.items.includes(i.item_id)));
            const creds = await tool.credentials(id);
            const keys = await tool.passkeys(id);
            for (const c of creds) {
                sameMembers(c, [
                    'account', 'origin', 'username', 'has_password', 'has_totp', 'metadata_state'
                ]);
                assert.match(c.account, /^[A-Za-z0-9_-]{1,262}$/);
            }
            for (const p of keys)
                sameMembers(p, ['account', 'rp_id', 'state']);
            assert.deepEqual(
                creds.map((c) => [c.origin, c.username, c.has_password, c.has_totp]),
                granted.filter((i) => i.kind === 'credential')
                    .map((i) => [i.origin, i.username, i.has_password, i.has_totp]),
                id);
            assert.deepEqual(
                keys.map((p) => p.rp_id),
                granted.filter((i) => i.kind === 'passkey').map((i) => i.rp_id), id);
        }

        // The seeded duplicate: one site written two ways, one user name, two items.
        const crm = [byId.get(SEEDED_ITEMS.crmAlice), byId.get(SEEDED_ITEMS.crmAliceOld)];
        assert.deepEqual(crm.map((i) => i.username), ['alice', 'alice']);
        assert.deepEqual(crm.map((i) => i.origin), ['https://crm.example.com', 'crm.example.com']);
        assert.deepEqual(snapshot.grants.archives, {mode: 'none'});
        assert.ok((await tool.passkeys('collecte')).some((p) => p.account.startsWith('-')));
    });

test('credential and passkey commands speak for one realm incarnation', async (t) => {
    const tool = makeTool(t);
    const before = await tool.grants();
    const cases = [
        {
            args: ['vault', 'credentials', 'list', ...tool.realm('local', '2024-03-01T08:00:00Z')],
            status: 1,
            says: /created at/
        },
        {
            args: ['vault', 'passkeys', 'list', ...tool.realm('collecte', STAMP.local)],
            status: 1,
            says: /created at/
        },
        {
            args: ['vault', 'credentials', 'list', ...tool.realm('nope', STAMP.local)],
            status: 1,
            says: /not found/
        },
        {
            args: [
                'vault', 'credentials', 'remove', ...tool.realm('equipe-ventes'), '--account',
                'banque'
            ],
            status: 1,
            says: /no credential/
        },  // exists, but is not granted to this realm
        {
            args: [
                'vault', 'passkeys', 'remove', ...tool.realm('equipe-ventes'),
                '--account=-compte technique/é'
            ],
            status: 1,
            says: /no passkey/
        },
        {args: ['vault', 'credentials', 'list', '--realm', 'local'], status: 2, says: /usage/},
        {
            args: ['vault', 'credentials', 'remove', ...tool.realm('local')],
            status: 2,
            says: /usage/
        },
        {
            args: ['vault', 'credentials', 'list', ...tool.realm('local'), '--jsn'],
            status: 2,
            says: /unknown option/
        },
        {args: ['vault', 'credentials', 'frobnicate'], status: 2, says: /unknown command/},
        {args: ['vault', 'secrets', 'list'], status: 2, says: /unknown command/},
    ];
    for (const {args, status, says} of cases) {
        const r = await tool.run(args);
        assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
        assert.match(r.stderr, says, args.join(' '));
        assert.equal(r.stdout, '', `${args.join(' ')} prints no document`);
    }

    // After a re-creation the old stamp is refused, the new one accepted.
    await tool.json(['dev', 'recreate', 'equipe-ventes']);
    assert.equal(
        (await tool.run(['vault', 'credentials', 'list', ...tool.realm('equipe-ventes')])).status,
        1);
    const fresh = (await tool.json(['realms', 'status', 'equipe-ventes', '--json'])).created_at;
    assert.equal((await tool.credentials('equipe-ventes', fresh)).length, 3);
    assert.deepEqual(await tool.grants(), before);
});

test('a credential added through a realm is a new item granted to that realm', async (t) => {
    const tool = makeTool(t);
    const start = await tool.grants();
    const cases = [
        // realm, its mode before, the grant expected after
        {realm: 'archives', expect: (id) => ({mode: 'list', items: [id]})},
        {realm: 'partenaire', expect: (id) => ({mode: 'list', items: [id]})},
        {
            realm: 'collecte',
            expect: (id) => ({mode: 'list', items: [...start.grants.collecte.items, id]})
        },
        {realm: 'local', expect: () => ({mode: 'all'})},
    ];
    let generation = start.generation;
    for (const [n, {realm, expect}] of cases.entries()) {
        const added = await tool.addCredential(realm, {
            account: `compte-${n}`,
            origin: 'https://nouveau.example.com',
            username: 'zoé',
        });
        assert.equal(added.status, 0, added.stderr);
        const {item_id: itemId} = JSON.parse(added.stdout);
        assert.match(itemId, ITEM_ID);

        const item = (await tool.items()).find((i) => i.item_id === itemId);
        assert.deepEqual(item, {
            item_id: itemId,
            kind: 'credential',
            version: 1,
            origin: 'https://nouveau.example.com',
            username: 'zoé',
            has_password: false,
            has_totp: false,
        });
        const snapshot = await tool.grants();
        assert.deepEqual(snapshot.grants[realm], expect(itemId), realm);
        if (realm !== 'local')
            generation += 1;
        assert.equal(snapshot.generation, generation, `${realm}: the generation grows on a change`);
        assert.ok((await tool.credentials(realm)).some((c) => c.account === `compte-${n}`));
    }

    // Accounts name one credential: a second one with the same account is refused.
    const twice = await tool.addCredential('archives', {account: 'compte-0', origin: 'a.example'});
    assert.equal(twice.status, 1);
    assert.match(twice.stderr, /already exists/);
});

test('passwords and seeds reach the vault and nothing else', async (t) => {
    const tool = makeTool(t);
    const password = 'Mot-de-passe «secret» 🔑';
    const seed = ' JBSWY3DP ';
    const added = await tool.addCredential(
        'equipe-ventes', {account: 'crm-bob', origin: 'crm.example.com', password, totp: seed});
    assert.equal(added.status, 0, added.stderr);
    const updated =
        await tool.updateCredential('equipe-ventes', 'crm-bob', {password: 'Autre-Secret'});
    assert.equal(updated.status, 0, updated.stderr);
    // Broken payloads are refused without being quoted back.
    for (const input
             of ['{"password":"Leaky-Secret"', '{"password":"Leaky-Secret","x":"1"}',
                 '{"password":"Leaky-Secret","origin":7}', '["Leaky-Secret"]']) {
        const r = await tool.run(
            [
                'vault', 'credentials', 'update', ...tool.realm('equipe-ventes'), '--account',
                'crm-bob'
            ],
            {input});
        assert.equal(r.status, 2, input);
        assert.notEqual(r.stderr, '');
        assert.ok(!r.stderr.includes('Leaky') && r.stdout === '', input);
    }
    const dump = await tool.run(['dev', 'state']);
    const everything = [
        added.stdout, added.stderr, updated.stdout, updated.stderr, dump.stdout, ...tool.everyFile()
    ].join('\n');
    for (const secret of ['Mot-de-passe', 'Autre-Secret', 'Leaky', 'JBSWY3DP'])
        assert.ok(!everything.includes(secret), `${secret} leaked`);

    // Sealed, they are still there for the reveal.
    const stored = JSON.parse(tool.stateText()).vault.items.find((i) => i.account === 'crm-bob');
    const paths = {dir: tool.stateDir};
    assert.equal(unsealSecret(paths, stored.password).toString('utf8'), 'Autre-Secret');
    assert.equal(unsealSecret(paths, stored.totp).toString('utf8'), seed);
    const listed = (await tool.credentials('equipe-ventes')).find((c) => c.account === 'crm-bob');
    assert.deepEqual([listed.has_password, listed.has_totp], [true, true]);
});

test('an update changes only what its payload names', async (t) => {
    const tool = makeTool(t);
    const item = async () =>
        (await tool.items()).find((i) => i.item_id === SEEDED_ITEMS.crmAliceOld);
    const cases = [
        {payload: {}, change: {}},
        {payload: {password: '', totp: '   '}, change: {}},  // empty keeps what is stored
        {payload: {username: 'alice'}, change: {}},
        {payload: {totp: 'NEWSEED'}, change: {has_totp: true}, bump: true},
        {payload: {username: ''}, change: {username: null}, bump: true},
        {
            payload: {origin: 'https://crm.example.com:444', username: 'al ice'},
            change: {origin: 'https://crm.example.com:444', username: 'al ice'},
            bump: true
        },
    ];
    let expected = await item();
    for (const {payload, change, bump} of cases) {
        const r = await tool.updateCredential('equipe-ventes', 'crm-alice-ancien', payload);
        assert.equal(r.status, 0, r.stderr);
        expected = {...expected, ...change, version: expected.version + (bump ? 1 : 0)};
        assert.deepEqual(await item(), expected, JSON.stringify(payload));
    }

    const refused = [
        {origin: 'http://crm.example.com'},
        {origin: '\ufeffcrm.example.com'},  // the launcher does not trim U+FEFF
        {origin: 'https://crm.example.com/login'},
        {origin: '192.168.0.1'},
        {username: 'x'.repeat(257)},
        {password: 'p'.repeat(12289)},
    ];
    for (const payload of refused) {
        const r = await tool.updateCredential('equipe-ventes', 'crm-alice-ancien', payload);
        assert.equal(r.status, 1, JSON.stringify(payload).slice(0, 60));
        assert.notEqual(r.stderr, '');
    }
    assert.deepEqual(await item(), expected, 'refused updates change nothing');
    const noStdin = await tool.run([
        'vault', 'credentials', 'update', ...tool.realm('equipe-ventes'), '--account', 'crm-alice'
    ]);
    assert.equal(noStdin.status, 2);
});

test(
    'removing a credential or passkey removes its item from the vault and every grant',
    async (t) => {
        const tool = makeTool(t);
        const start = await tool.grants();

        const removed = await tool.run([
            'vault', 'credentials', 'remove', ...tool.realm('equipe-ventes'), '--account',
            'crm-alice-ancien', '--json'
        ]);
        assert.equal(removed.status, 0, removed.stderr);
        // The passkey account begins with "-" and holds a space: it comes joined to its option.
        const passkey = await tool.run([
            'vault', 'passkeys', 'remove', ...tool.realm('collecte'),
            '--account=-compte technique/é', '--json'
        ]);
        assert.equal(passkey.status, 0, passkey.stderr);

        const ids = (await tool.items()).map((i) => i.item_id);
        assert.ok(
            !ids.includes(SEEDED_ITEMS.crmAliceOld) &&
            !ids.includes(SEEDED_ITEMS.technicalPasskey));
        const snapshot = await tool.grants();
        assert.deepEqual(
            snapshot.grants['equipe-ventes'].items,
            start.grants['equipe-ventes'].items.filter((i) => i !== SEEDED_ITEMS.crmAliceOld));
        assert.deepEqual(snapshot.grants.collecte.items, [SEEDED_ITEMS.bank]);
        assert.equal(snapshot.generation, start.generation + 2);
        // "local" sees everything, and that is now one credential and one passkey fewer.
        assert.ok(!(await tool.credentials('local')).some((c) => c.account === 'crm-alice-ancien'));
        assert.deepEqual(
            (await tool.passkeys('local')).map((p) => p.account),
            ['lea.martin@portail.example.com']);
    });

test('grant changes follow the modes and make the generation grow only on a change', async (t) => {
    const tool = makeTool(t);
    const {crmAlice: a, bank: b, salesMail: m} = SEEDED_ITEMS;
    const grant = (...words) => tool.run(['vault', 'grants', ...words, '--json']);
    const steps = [
        {
            words: ['set', 'archives', '--mode', 'list', '--items', `${a},${b}`],
            after: {mode: 'list', items: [a, b]},
            grows: true
        },
        {words: ['add', 'archives', a], after: {mode: 'list', items: [a, b]}, grows: false},
        {words: ['add', 'archives', m], after: {mode: 'list', items: [a, b, m]}, grows: true},
        {words: ['remove', 'archives', a], after: {mode: 'list', items: [b, m]}, grows: true},
        {words: ['set', 'archives', '--mode', 'all'], after: {mode: 'all'}, grows: true},
        {words: ['add', 'archives', a], after: {mode: 'all'}, grows: false},
        {
            words: ['set', 'archives', '--mode', 'list'],
            after: {mode: 'list', items: []},
            grows: true
        },
        {words: ['set', 'archives', '--mode', 'none'], after: {mode: 'none'}, grows: true},
        {words: ['remove', 'archives', a], after: {mode: 'none'}, grows: false},
        {words: ['add', 'archives', a], after: {mode: 'list', items: [a]}, grows: true},
    ];
    let generation = (await tool.grants()).generation;
    for (const {words, after, grows} of steps) {
        const r = await grant(...words);
        assert.equal(r.status, 0, `${words.join(' ')}: ${r.stderr}`);
        const own = JSON.parse(r.stdout);
        if (grows)
            generation += 1;
        assert.deepEqual(own, {version: 1, generation, grants: {archives: after}}, words.join(' '));
    }
    assert.deepEqual(
        (await tool.json(['vault', 'grants', 'list', '--realm', 'archives', '--json'])),
        {version: 1, generation, grants: {archives: {mode: 'list', items: [a]}}});

    // Revoking one item from a realm that sees all leaves it every other item.
    const all = (await tool.items()).map((i) => i.item_id);
    const revoked = JSON.parse((await grant('remove', 'local', b)).stdout);
    assert.deepEqual(revoked.grants.local, {mode: 'list', items: all.filter((i) => i !== b)});

    const refused = [
        {words: ['set', 'archives', '--mode', 'all', '--items', a], status: 2},
        {words: ['set', 'archives', '--mode', 'some'], status: 2},
        {words: ['set', 'archives', '--mode', 'list', '--items', `${a},nope`], status: 2},
        {words: ['set', 'archives', '--mode', 'list', '--items', 'z'.repeat(26)], status: 1},
        {words: ['add', 'inconnu', a], status: 1},
        {words: ['add', 'a..b', a], status: 2},
        {words: ['remove', 'archives'], status: 2},
    ];
    const before = await tool.grants();
    for (const {words, status} of refused) {
        const r = await grant(...words);
        assert.equal(r.status, status, `${words.join(' ')}: ${r.stderr}`);
        assert.notEqual(r.stderr, '');
    }
    assert.deepEqual(await tool.grants(), before);
});

test('item commands list, add, update and remove items by identifier', async (t) => {
    const tool = makeTool(t);
    const kinds = async (kind) =>
        (await tool.json(['vault', 'items', 'list', '--kind', kind, '--json'])).items;
    assert.ok((await kinds('passkey')).every((i) => i.kind === 'passkey'));
    assert.equal(
        (await kinds('credential')).length + (await kinds('passkey')).length,
        (await tool.items()).length);

    const added = await tool.json(
        ['vault', 'items', 'add', '--sign-count-mode', 'counted', '--json'],
        {input: JSON.stringify({rp_id: 'cle.example', account: 'moi'})});
    const credential = await tool.json(
        ['vault', 'items', 'add', '--json'],
        {input: JSON.stringify({origin: 'b.example', password: 'x'})});
    const listed = new Map((await tool.items()).map((i) => [i.item_id, i]));
    assert.deepEqual(
        [listed.get(added.item_id).kind, listed.get(added.item_id).sign_count_mode],
        ['passkey', 'counted']);
    assert.equal(listed.get(credential.item_id).has_password, true);
    // An item added without a realm is granted to none but "all" realms.
    assert.ok(!(await tool.credentials('archives')).some((c) => c.origin === 'b.example'));
    assert.ok((await tool.credentials('local')).some((c) => c.origin === 'b.example'));

    const update = await tool.json(
        ['vault', 'items', 'update', credential.item_id, '--json'],
        {input: JSON.stringify({username: 'u'})});
    assert.equal(update.version, 2);

    const id = SEEDED_ITEMS.bank;
    const mismatch =
        await tool.run(['vault', 'items', 'remove', id, '--confirm', SEEDED_ITEMS.crmAlice]);
    assert.equal(mismatch.status, 1);
    assert.equal((await tool.run(['vault', 'items', 'remove', id])).status, 2);
    assert.equal(
        (await tool.run(['vault', 'items', 'remove', id, '--confirm', id, '--json'])).status, 0);
    assert.ok(!(await tool.items()).some((i) => i.item_id === id));
    assert.equal((await tool.run(['vault', 'items', 'remove', id, '--confirm', id])).status, 1);
});

test('vault commands take scripted faults and stay whole under concurrency', async (t) => {
    const tool = makeTool(t);
    await tool.json(['dev', 'fail-next', '1', '5', 'coffre verrouillé', '--only', 'credentials']);
    assert.equal((await tool.items()).length > 0, true, 'items is not a credentials command');
    const failed = await tool.run(['vault', 'credentials', 'list', ...tool.realm('local')]);
    assert.deepEqual([failed.status, failed.stdout, failed.stderr], [5, '', 'coffre verrouillé']);

    const start = await tool.grants();
    const realms = ['archives', 'partenaire', 'collecte', 'equipe-ventes'];
    const results = await Promise.all(Array.from(
        {length: 8},
        (_, n) => tool.addCredential(
            realms[n % realms.length],
            {account: `parallele-${n}`, origin: 'p.example', password: 'pw'})));
    for (const r of results)
        assert.equal(r.status, 0, r.stderr);
    const snapshot = await tool.grants();
    assert.equal(snapshot.generation, start.generation + 8);
    for (const [n, r] of results.entries()) {
        const {item_id: itemId} = JSON.parse(r.stdout);
        assert.ok(snapshot.grants[realms[n % realms.length]].items.includes(itemId));
    }
    assert.ok(!fs.existsSync(path.join(tool.stateDir, 'state.lock')));
});

// --- the private reveal, driven as the launcher drives it: the request on fd 0, the echo on
// fd 4, the acknowledgement on fd 5, the password on fd 3.

const REVEAL_ACK = Buffer.from('KVSPNWUM-BOH-9');
const CAPABILITY = Buffer.from('0123456789abcdef0123456789ABCDEF');

function revealRequest(realmId, account, createdAt, capability = CAPABILITY) {
    const fields = [realmId, account, createdAt].map((f) => Buffer.from(f, 'utf8'));
    const header = Buffer.alloc(11);
    header.write('QBR1', 0, 'ascii');
    header[4] = 0x02;
    fields.forEach((f, i) => header.writeUInt16BE(f.length, 5 + 2 * i));
    return Buffer.concat([header, ...fields, capability]);
}

// `answer`: 'auto' acknowledges a matching echo and otherwise closes fd 5 without a word, as the
// launcher does; 'wrong' answers something else; 'silent' never answers. With `stopAfterMs` the
// child is stopped then, and `held` notes what had arrived by that time.
function reveal(tool, request, {answer = 'auto', stopAfterMs, argv = []} = {}) {
    return new Promise((resolve, reject) => {
        const child = spawn(process.execPath, [CONTROL, 'vault-private-reveal', ...argv], {
            env: {HOME: tool.home, PATH: process.env.PATH},
            stdio: ['pipe', 'pipe', 'pipe', 'pipe', 'pipe', 'pipe'],
        });
        const got = {1: [], 2: [], 3: [], 4: []};
        const ended = {};
        for (const fd of [1, 2, 3, 4]) {
            child.stdio[fd].on('data', (d) => got[fd].push(d));
            child.stdio[fd].on('end', () => {
                ended[fd] = true;
            });
        }
        child.stdio[0].on('error', () => {});
        child.stdio[5].on('error', () => {});
        child.on('error', reject);
        const echo = () => Buffer.concat(got[4]);
        child.stdio[4].on('end', () => {
            if (answer === 'auto')
                child.stdio[5].end(echo().equals(CAPABILITY) ? REVEAL_ACK : Buffer.alloc(0));
            else if (answer === 'wrong')
                child.stdio[5].end('KVSPNWUM-BOH-8');
        });
        let held = null;
        if (stopAfterMs !== undefined) {
            const timer = setTimeout(() => {
                held = {echo: echo(), secret: Buffer.concat(got[3]), secretEnded: !!ended[3]};
                child.kill('SIGTERM');
            }, stopAfterMs);
            child.on('exit', () => clearTimeout(timer));
        }
        child.on('close', (status, signal) => resolve({
                              status,
                              signal,
                              held,
                              echo: echo(),
                              secret: Buffer.concat(got[3]).toString('utf8'),
                              stdout: Buffer.concat(got[1]).toString('latin1'),
                              stderr: Buffer.concat(got[2]).toString('latin1'),
                          }));
        child.stdio[0].end(request);
    });
}

const CRM_ALICE_PASSWORD = 'demo-crm-Alice-2024';

test(
    'the private reveal echoes, waits for the acknowledgement, then hands over the password',
    async (t) => {
        const tool = makeTool(t);
        const r = await reveal(tool, revealRequest('local', 'crm-alice', STAMP.local));
        assert.equal(r.status, 0, r.stderr);
        assert.deepEqual(r.echo, CAPABILITY);
        assert.equal(r.secret, CRM_ALICE_PASSWORD);
        assert.deepEqual([r.stdout, r.stderr], ['', '']);

        const sales = await reveal(
            tool, revealRequest('equipe-ventes', 'messagerie_ventes', STAMP['equipe-ventes']));
        assert.equal(sales.secret, 'Équipe ventes, boîte partagée');

        // Without the acknowledgement, or with a wrong one, the password never leaves.
        for (const answer of ['wrong', 'silent']) {
            const refused = await reveal(
                tool, revealRequest('local', 'crm-alice', STAMP.local), {answer, stopAfterMs: 700});
            assert.deepEqual(refused.echo, CAPABILITY, answer);
            assert.equal(refused.secret, '', answer);
        }
        for (const file of tool.everyFile())
            assert.ok(!file.includes(CRM_ALICE_PASSWORD) && !file.includes('Alice-2024'));
        const record = await tool.json(['dev', 'commands']);
        assert.ok(record.filter((e) => e.argv[0] === 'vault-private-reveal')
                      .every((e) => e.argv.length === 1 && e.stdin === 'pipe'));
    });

test('a reveal request that is malformed or names nothing revealable gets no echo', async (t) => {
    const tool = makeTool(t);
    const good = revealRequest('local', 'crm-alice', STAMP.local);
    const versionOne = Buffer.from(good);
    versionOne[4] = 0x01;
    const cases = [
        {
            name: 'bad magic',
            request: Buffer.concat([Buffer.from('QBR2'), good.subarray(4)]),
            status: 2
        },
        {name: 'version 1', request: versionOne, status: 2},
        {name: 'one byte more', request: Buffer.concat([good, Buffer.from([0])]), status: 2},
        {name: 'short capability', request: good.subarray(0, good.length - 1), status: 2},
        {name: 'empty', request: Buffer.alloc(0), status: 2},
        {name: 'argv word', request: good, argv: ['crm-alice'], status: 2},
        {
            name: 'dotted account',
            request: revealRequest('local', 'crm.alice', STAMP.local),
            status: 2
        },
        {
            name: 'unknown realm',
            request: revealRequest('inconnu', 'crm-alice', STAMP.local),
            status: 1
        },
        {
            name: 'stale stamp',
            request: revealRequest('local', 'crm-alice', STAMP.archives),
            status: 1
        },
        {
            name: 'unknown account',
            request: revealRequest('local', 'personne', STAMP.local),
            status: 1
        },
        {
            name: 'not granted',
            request: revealRequest('archives', 'crm-alice', STAMP.archives),
            status: 1
        },
        {
            name: 'no password',
            request: revealRequest('collecte', 'banque', STAMP.collecte),
            status: 1
        },
    ];
    for (const c of cases) {
        const r = await reveal(tool, c.request, {argv: c.argv ?? []});
        assert.equal(r.status, c.status, `${c.name}: ${r.stderr}`);
        assert.equal(r.echo.length, 0, c.name);
        assert.equal(r.secret, '', c.name);
        assert.notEqual(r.stderr, '', c.name);
    }
});

test('dev reveal-fault makes the next reveal misbehave once, one way each', async (t) => {
    const tool = makeTool(t);
    const request = revealRequest('local', 'crm-alice', STAMP.local);
    const cases = [
        {
            fault: 'short-echo',
            check: (r) => {
                assert.deepEqual(r.echo, CAPABILITY.subarray(0, 31));
                assert.deepEqual([r.status, r.secret], [1, '']);
            }
        },
        {
            fault: 'wrong-echo',
            check: (r) => {
                assert.equal(r.echo.length, 32);
                assert.notDeepEqual(r.echo, CAPABILITY);
                assert.deepEqual([r.status, r.secret], [1, '']);
            }
        },
        {
            fault: 'no-echo',
            stopAfterMs: 700,
            check: (r) => {
                assert.equal(r.held.echo.length, 0);
                assert.equal(r.signal, 'SIGTERM');
            }
        },
        // Exits by itself before the hold ends: the password went out with no acknowledgement.
        {
            fault: 'no-ack-wait',
            answer: 'silent',
            stopAfterMs: 10000,
            check: (r) => {
                assert.deepEqual([r.status, r.secret, r.held], [0, CRM_ALICE_PASSWORD, null]);
            }
        },
        {
            fault: 'oversized',
            check: (r) => {
                assert.equal(r.status, 0);
                assert.equal(Buffer.byteLength(r.secret), 12289);
                assert.ok(r.secret.startsWith(CRM_ALICE_PASSWORD));
            }
        },
        {
            fault: 'exit-1',
            check: (r) => assert.deepEqual([r.status, r.secret], [1, CRM_ALICE_PASSWORD])
        },
        {
            fault: 'keep-open',
            stopAfterMs: 700,
            check: (r) => {
                assert.equal(r.held.secret.toString(), CRM_ALICE_PASSWORD);
                assert.equal(r.held.secretEnded, false);
            }
        },
    ];
    for (const c of cases) {
        await tool.json(['dev', 'reveal-fault', c.fault]);
        const r = await reveal(tool, request, {answer: c.answer, stopAfterMs: c.stopAfterMs});
        await t.test(c.fault, () => c.check(r));
        assert.deepEqual([r.stdout, r.stderr.includes(CRM_ALICE_PASSWORD)], ['', false], c.fault);
    }
    const after = await reveal(tool, request);
    assert.deepEqual([after.status, after.secret], [0, CRM_ALICE_PASSWORD]);
    assert.equal((await tool.run(['dev', 'reveal-fault', 'late-echo'])).status, 2);
});
