// Development stand-in for the Quillmar Browser control tool.
//
// Run as `node control.mjs <family> <verb> ...`. It honours the launcher's argument vectors, exit
// statuses and JSON documents, keeps a small persistent world of realms, and lets tests and demos
// script faults through the `dev` family (which the launcher never calls).
//
// Everything lives under $HOME/.quillmar-dev-control/: vault children get only HOME and PATH, so
// HOME is the one thing that can locate the state, and a test isolates a run by giving it its own
// HOME. The launcher runs several commands at once, so every read-modify-write of state.json
// happens under state.lock and every write is a temp file + fsync + rename.
//
// Node.js 20, standard library only.

import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import tty from 'node:tty';

import {vaultFamily} from './control_vault.mjs';

const EXIT_OK = 0;
const EXIT_FAILURE = 1;  // unknown realm, refused action, broken state
const EXIT_USAGE = 2;    // unknown command or malformed arguments
const EXIT_INTERNAL = 70;

const STATE_VERSION = 1;
const LOCK_STALE_MS = 10000;
const LOCK_WAIT_MS = 30000;

// ---------------------------------------------------------------------------------------------
// Errors and small helpers

class CommandError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

const usageError = (message) => new CommandError(EXIT_USAGE, message);
const refusal = (message) => new CommandError(EXIT_FAILURE, message);

// The lock may be detected broken at commit time; the whole transaction is then replayed.
class LockLost extends Error {}

const sleepCell = new Int32Array(new SharedArrayBuffer(4));
function sleepSync(ms) { Atomics.wait(sleepCell, 0, 0, Math.max(0, Math.round(ms))); }

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const randomTag = () => crypto.randomBytes(6).toString('hex');

function writeAll(fd, data) {
    const buf = Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8');
    let off = 0;
    while (off < buf.length) {
        try {
            off += fs.writeSync(fd, buf, off, buf.length - off);
        } catch (e) {
            // Pipes handed over by a parent may be non-blocking.
            if (e.code === 'EAGAIN') {
                sleepSync(2);
                continue;
            }
            // The reader went away (e.g. the launcher gave up on us): nothing left to tell anyone.
            if (e.code === 'EPIPE')
                return;
            throw e;
        }
    }
}

function readAllStdin() {
    const chunks = [];
    const buf = Buffer.alloc(64 * 1024);
    for (;;) {
        let n;
        try {
            n = fs.readSync(0, buf, 0, buf.length, null);
        } catch (e) {
            if (e.code === 'EAGAIN') {
                sleepSync(5);
                continue;
            }
            if (e.code === 'EOF' || e.code === 'EBADF' || e.code === 'ENXIO')
                break;
            throw e;
        }
        if (n === 0)
            break;
        chunks.push(Buffer.from(buf.subarray(0, n)));
    }
    return Buffer.concat(chunks);
}

// What fd 0 is, so the command log can tell a payload pipe from an inherited terminal or
// /dev/null without ever reading (and so without ever blocking on) an inherited stdin.
function describeStdin() {
    let st;
    try {
        st = fs.fstatSync(0);
    } catch {
        return 'closed';
    }
    // Node's own child_process hands out socketpairs where others use pipe(2); same thing here.
    if (st.isFIFO() || st.isSocket())
        return 'pipe';
    if (st.isFile())
        return 'file';
    if (st.isCharacterDevice()) {
        if (tty.isatty(0))
            return 'tty';
        try {
            if (fs.statSync('/dev/null').rdev === st.rdev)
                return 'null';
        } catch {
            // fall through
        }
        return 'device';
    }
    return 'other';
}

function parseCount(text, what = 'count') {
    if (!/^\d+$/.test(text ?? ''))
        throw usageError(`${what} must be a non-negative integer, got '${text ?? ''}'`);
    return Number(text);
}

// Splits `--name value` options (and bare `--flag`s) from positional words. Anything else that
// starts with "--" is a usage error, so a typo never silently becomes an operand.
function parseArgs(words, {flags = [], options = []} = {}) {
    const positional = [];
    const seen = {};
    for (let i = 0; i < words.length; i++) {
        const w = words[i];
        if (flags.includes(w)) {
            seen[w] = true;
        } else if (options.includes(w)) {
            if (i + 1 >= words.length)
                throw usageError(`${w} needs a value`);
            seen[w] = words[++i];
        } else if (w.startsWith('--') && w.length > 2) {
            throw usageError(`unknown option '${w}'`);
        } else {
            positional.push(w);
        }
    }
    return {positional, opts: seen};
}

function expectPositional(positional, min, max, shape) {
    if (positional.length < min || positional.length > max)
        throw usageError(`usage: ${shape}`);
    return positional;
}

// ---------------------------------------------------------------------------------------------
// Files

function statePaths() {
    // os.homedir() prefers $HOME and only falls back to the password database when it is unset.
    const dir = path.join(os.homedir(), '.quillmar-dev-control');
    return {
        dir,
        state: path.join(dir, 'state.json'),
        lock: path.join(dir, 'state.lock'),
        log: path.join(dir, 'commands.jsonl'),
    };
}

function writeFileAtomic(file, text) {
    const tmp = `${file}.${process.pid}.${randomTag()}.tmp`;
    const fd = fs.openSync(tmp, 'wx', 0o600);
    try {
        writeAll(fd, text);
        fs.fsyncSync(fd);
    } catch (e) {
        fs.closeSync(fd);
        fs.rmSync(tmp, {force: true});
        throw e;
    }
    fs.closeSync(fd);
    try {
        fs.renameSync(tmp, file);
    } catch (e) {
        fs.rmSync(tmp, {force: true});
        throw e;
    }
    const dirFd = fs.openSync(path.dirname(file), 'r');
    try {
        fs.fsyncSync(dirFd);
    } finally {
        fs.closeSync(dirFd);
    }
}

// One line per invocation, written with a single O_APPEND write so that concurrent commands never
// interleave inside a line. Never holds stdin content, only what kind of stdin there was.
function appendCommandLog(paths, argv, stdin) {
    fs.appendFileSync(paths.log, JSON.stringify({argv, stdin}) + '\n', {mode: 0o600});
}

function readCommandLog(paths) {
    let text;
    try {
        text = fs.readFileSync(paths.log, 'utf8');
    } catch (e) {
        if (e.code === 'ENOENT')
            return [];
        throw e;
    }
    const entries = [];
    for (const line of text.split('\n')) {
        if (line === '')
            continue;
        try {
            entries.push(JSON.parse(line));
        } catch {
            // A line being appended right now; it belongs to the next reader.
        }
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Lock

// Stat and content come from one open file, so they always describe the same lock.
function readLockFile(lockPath) {
    let fd;
    try {
        fd = fs.openSync(lockPath, 'r');
    } catch (e) {
        if (e.code === 'ENOENT')
            return null;
        throw e;
    }
    let st;
    let text;
    try {
        st = fs.fstatSync(fd);
        text = fs.readFileSync(fd, 'utf8');
    } finally {
        fs.closeSync(fd);
    }
    let info = null;
    try {
        info = JSON.parse(text);
    } catch {
        // Just created, owner not yet written: judged by age alone.
    }
    return {st, info};
}

// Tokens are unique per acquisition; inode numbers are recycled at once on tmpfs, so they only
// identify a lock whose owner never got to write its token.
function sameLock(a, b) {
    if (!a || !b)
        return false;
    if (a.info?.token || b.info?.token)
        return a.info?.token === b.info?.token;
    return a.st.ino === b.st.ino && a.st.mtimeMs === b.st.mtimeMs;
}

function holderIsGone(info) {
    if (!info || !Number.isInteger(info.pid) || info.pid === process.pid)
        return false;
    try {
        process.kill(info.pid, 0);
        return false;
    } catch (e) {
        return e.code === 'ESRCH';
    }
}

// A holder killed mid-transaction (the launcher SIGKILLs children that overrun) leaves its lock
// behind. Break it when its owner is dead or it is older than any real transaction.
function breakLockIfStale(lockPath) {
    const seen = readLockFile(lockPath);
    if (!seen)
        return;
    if (!holderIsGone(seen.info) && Date.now() - seen.st.mtimeMs <= LOCK_STALE_MS)
        return;
    // The owner may have released and exited normally right after our read, and someone else may
    // hold a new lock by now: only the very lock we judged is stale.
    if (!sameLock(seen, readLockFile(lockPath)))
        return;
    const aside = `${lockPath}.stale.${process.pid}.${randomTag()}`;
    try {
        fs.renameSync(lockPath, aside);
    } catch (e) {
        if (e.code === 'ENOENT')
            return;  // someone else broke it first
        throw e;
    }
    // Another breaker may have beaten us between the check and the rename, and a new owner taken
    // the lock; if that is what we moved aside, put it back. link() refuses to overwrite, so a lock
    // taken in the meantime by yet another process stays (its owner's commit check then notices).
    if (!sameLock(seen, readLockFile(aside))) {
        try {
            fs.linkSync(aside, lockPath);
        } catch {
            // see above
        }
    }
    fs.rmSync(aside, {force: true});
}

function acquireLock(lockPath) {
    const token = `${process.pid}.${randomTag()}`;
    const deadline = Date.now() + LOCK_WAIT_MS;
    let pause = 1;
    for (;;) {
        try {
            const fd = fs.openSync(lockPath, 'wx', 0o600);
            try {
                writeAll(fd, JSON.stringify({pid: process.pid, token}));
            } finally {
                fs.closeSync(fd);
            }
            return token;
        } catch (e) {
            if (e.code !== 'EEXIST')
                throw e;
        }
        breakLockIfStale(lockPath);
        if (Date.now() > deadline)
            throw refusal(`timed out waiting for ${lockPath}`);
        sleepSync(pause + Math.random() * pause);
        pause = Math.min(pause * 2, 40);
    }
}

function ownsLock(lockPath, token) {
    const seen = readLockFile(lockPath);
    return seen?.info?.token === token;
}

function releaseLock(lockPath, token) {
    if (ownsLock(lockPath, token))
        fs.rmSync(lockPath, {force: true});
}

// ---------------------------------------------------------------------------------------------
// State

function isoStamp(ms) { return new Date(ms).toISOString(); }

// A new incarnation must never reuse the old stamp, even within the same millisecond.
function freshStamp(previous) {
    const prev = Date.parse(previous ?? '');
    let ms = Date.now();
    if (Number.isFinite(prev) && ms <= prev)
        ms = prev + 1;
    let stamp = isoStamp(ms);
    if (stamp === previous)
        stamp = isoStamp(ms + 1);
    return stamp;
}

function newRealm(paths, fields) {
    return {
        realm_id: fields.realm_id,
        created_at: fields.created_at,
        display_name: fields.display_name ?? fields.realm_id,
        transport: 'local',
        data_dir: path.join(paths.dir, 'realms', fields.realm_id),
        desired_state: 'stopped',
        observed_state: 'stopped',
        render: 'windowed',
        autostart: false,
        window_open: false,
        last_read: null,
        ...fields,
    };
}

// Fixed stamps so that tests and fixtures can name them.
function seedState(paths) {
    return {
        version: STATE_VERSION,
        realms: [
            newRealm(paths, {
                realm_id: 'local',
                created_at: '2024-03-01T08:00:00.000Z',
                display_name: 'Local',
                desired_state: 'running',
                observed_state: 'running',
                autostart: true,
            }),
            newRealm(paths, {
                realm_id: 'equipe-ventes',
                created_at: '2024-03-04T09:30:00.000Z',
                display_name: 'Équipe ventes',
                desired_state: 'running',
                observed_state: 'running',
                autostart: true,
            }),
            newRealm(paths, {
                realm_id: 'archives',
                created_at: '2024-03-05T10:15:00.000Z',
                display_name: 'Archives',
                render: 'background',
            }),
            newRealm(paths, {
                realm_id: 'collecte',
                created_at: '2024-03-06T22:00:00.000Z',
                display_name: 'collecte nocturne',
                desired_state: 'running',
                observed_state: 'crashed',
                render: 'background',
                autostart: true,
            }),
            newRealm(paths, {
                realm_id: 'partenaire',
                created_at: '2024-03-08T14:45:00.000Z',
                display_name: 'Portail partenaire',
                transport: 'paired',
                service_origin: 'https://partenaire.example.com',
            }),
        ],
        faults: [],
    };
}

function loadState(paths, {tolerateDamage = false} = {}) {
    let text;
    try {
        text = fs.readFileSync(paths.state, 'utf8');
    } catch (e) {
        if (e.code === 'ENOENT')
            return {state: seedState(paths), fresh: true};
        throw e;
    }
    try {
        const state = JSON.parse(text);
        if (state?.version !== STATE_VERSION || !Array.isArray(state.realms) ||
            !Array.isArray(state.faults)) {
            throw new Error('unexpected layout');
        }
        return {state, fresh: false};
    } catch {
        if (tolerateDamage)
            return {state: seedState(paths), fresh: true};
        throw refusal(`${paths.state} is damaged; run 'dev reset'`);
    }
}

// Runs fn(state) under the lock and commits what it changed. fn must only touch the state it is
// given and return its result: it may be replayed when the lock turns out to have been broken.
function transact(paths, fn, options) {
    for (let attempt = 0;; attempt++) {
        const token = acquireLock(paths.lock);
        try {
            const {state, fresh} = loadState(paths, options);
            if (fresh)
                writeFileAtomic(paths.state, serialise(state));
            const before = serialise(state);
            const result = fn(state);
            const after = serialise(state);
            if (after !== before) {
                if (!ownsLock(paths.lock, token))
                    throw new LockLost();
                writeFileAtomic(paths.state, after);
            }
            return result;
        } catch (e) {
            if (e instanceof LockLost && attempt < 3)
                continue;
            throw e;
        } finally {
            releaseLock(paths.lock, token);
        }
    }
}

function serialise(state) { return JSON.stringify(state, null, 2) + '\n'; }

function findRealm(state, id) {
    const realm = state.realms.find((r) => r.realm_id === id);
    if (!realm)
        throw refusal(`realm '${id}' not found`);
    return realm;
}

// A started realm reports "starting" until a later snapshot. A `realms list` and the
// `realms status` calls right after it form one snapshot (that is how the launcher refreshes), so
// a status read that directly follows a list read does not advance it; any other later read does.
// Two refreshes in a row thus see "starting" then "running", and so do two bare status calls.
function observeRead(realm, kind) {
    if (realm.observed_state === 'starting') {
        const sameSnapshot = realm.last_read === 'list' && kind === 'status';
        if (realm.last_read && !sameSnapshot) {
            realm.observed_state = 'running';
            realm.last_read = null;
            return;
        }
        realm.last_read = kind;
    } else if (realm.last_read) {
        realm.last_read = null;
    }
}

const LIST_MEMBERS = [
    'realm_id',
    'created_at',
    'display_name',
    'transport',
    'service_origin',
    'data_dir',
    'desired_state',
    'observed_state',
    'render',
    'autostart',
];

function listDocumentRealm(realm) {
    const doc = {};
    for (const key of LIST_MEMBERS)
        if (realm[key] !== undefined)
            doc[key] = realm[key];
    return doc;
}

function statusDocument(realm) {
    return {
        realm_id: realm.realm_id,
        created_at: realm.created_at,
        observed_state: realm.observed_state,
        running: realm.observed_state === 'running',
        waiting_human: realm.waiting_human ? {...realm.waiting_human} : null,
    };
}

// ---------------------------------------------------------------------------------------------
// Scripted faults
//
// A fault is armed by `dev ...`, stored in the state and consumed under the lock by the next
// matching non-dev command. Each command takes at most one fault of each kind. `word` narrows a
// fault to one command verb (the second word, e.g. "status"; the first for one-word commands such
// as install-agent).

const FAULT_KINDS = ['echo', 'delay', 'stderr', 'fail', 'garbage'];

function armFault(state, fault) {
    const at = state.faults.findIndex((f) => f.kind === fault.kind && f.word === fault.word);
    if (fault.remaining === 0) {
        if (at >= 0)
            state.faults.splice(at, 1);
    } else if (at >= 0) {
        state.faults[at] = fault;
    } else {
        state.faults.push(fault);
    }
}

function takeFaults(state, verb) {
    const taken = {};
    for (const kind of FAULT_KINDS) {
        const at =
            state.faults.findIndex((f) => f.kind === kind && (f.word === null || f.word === verb));
        if (at < 0)
            continue;
        const fault = state.faults[at];
        taken[kind] = {...fault};
        fault.remaining -= 1;
        if (fault.remaining <= 0)
            state.faults.splice(at, 1);
    }
    return taken;
}

// Returns the exit status when a fault ends the command, undefined when the command should run.
async function applyFaults(taken, ctx) {
    if (taken.echo)
        writeAll(taken.echo.stream === 'stderr' ? 2 : 1, ctx.stdin());
    if (taken.delay) {
        if (taken.delay.ignore_term)
            process.on('SIGTERM', () => {});
        await sleep(taken.delay.ms);
    }
    if (taken.stderr)
        writeAll(2, taken.stderr.text);
    if (taken.fail) {
        writeAll(2, taken.fail.text);
        if (typeof taken.fail.status === 'string') {
            process.kill(process.pid, taken.fail.status);
            await sleep(1000);  // the signal's default action normally ends us before this
            return 128 + os.constants.signals[taken.fail.status];
        }
        return taken.fail.status;
    }
    if (taken.garbage) {
        writeAll(1, taken.garbage.text);
        return EXIT_OK;
    }
    return undefined;
}

function parseFailStatus(text) {
    if (/^\d+$/.test(text ?? '') && Number(text) <= 255)
        return Number(text);
    if (typeof text === 'string' && /^SIG[A-Z0-9]+$/.test(text) && os.constants.signals[text])
        return text;
    throw usageError(`status must be 0..255 or a signal name, got '${text ?? ''}'`);
}

// ---------------------------------------------------------------------------------------------
// realms family

const stateCommand = (run) => ({run, usesState: true});

const realmsCommands = {
    list: stateCommand((args, {state}) => {
        const {positional, opts} = parseArgs(args, {flags: ['--json']});
        expectPositional(positional, 0, 0, 'realms list [--json]');
        for (const realm of state.realms)
            observeRead(realm, 'list');
        if (opts['--json'])
            return {stdout: {realms: state.realms.map(listDocumentRealm)}};
        return {
            stdout:
                state.realms.map((r) => `${r.realm_id}\t${r.observed_state}\t${r.display_name}\n`)
                    .join(''),
        };
    }),

    status: stateCommand((args, {state}) => {
        const {positional, opts} = parseArgs(args, {flags: ['--json']});
        const [id] = expectPositional(positional, 1, 1, 'realms status <id> [--json]');
        const realm = findRealm(state, id);
        observeRead(realm, 'status');
        const doc = statusDocument(realm);
        return {stdout: opts['--json'] ? doc : `${doc.realm_id}\t${doc.observed_state}\n`};
    }),

    start: stateCommand((args, {state}) => {
        const realm = findRealm(state, oneId(args, 'realms start <id>'));
        realm.desired_state = 'running';
        if (realm.observed_state !== 'running')
            beginStarting(realm);
        return actionDone(realm);
    }),

    stop: stateCommand((args, {state}) => {
        const realm = findRealm(state, oneId(args, 'realms stop <id>'));
        realm.desired_state = 'stopped';
        realm.observed_state = 'stopped';
        realm.window_open = false;
        realm.last_read = null;
        // A stopped browser cannot be waiting for anyone.
        delete realm.waiting_human;
        return actionDone(realm);
    }),

    restart: stateCommand((args, {state}) => {
        const realm = findRealm(state, oneId(args, 'realms restart <id>'));
        realm.desired_state = 'running';
        realm.window_open = false;
        beginStarting(realm);
        return actionDone(realm);
    }),

    'set-render': stateCommand((args, {state}) => {
        const {positional} = parseArgs(args);
        const [id, render] =
            expectPositional(positional, 2, 2, 'realms set-render <id> windowed|background');
        if (render !== 'windowed' && render !== 'background') {
            throw usageError(`render must be 'windowed' or 'background', got '${render}'`);
        }
        const realm = findRealm(state, id);
        realm.render = render;
        return actionDone(realm);
    }),

    'open-visible': stateCommand((args, {state}) => {
        const realm = runningRealm(state, oneId(args, 'realms open-visible <id>'));
        realm.window_open = true;
        return actionDone(realm);
    }),

    hide: stateCommand((args, {state}) => {
        const realm = runningRealm(state, oneId(args, 'realms hide <id>'));
        realm.window_open = false;
        return actionDone(realm);
    }),

    remove: stateCommand((args, {state}) => {
        const {positional, opts} = parseArgs(args, {options: ['--confirm']});
        const [id] = expectPositional(positional, 1, 1, 'realms remove <id> --confirm <id>');
        if (opts['--confirm'] === undefined)
            throw usageError('usage: realms remove <id> --confirm <id>');
        if (id === 'local')
            throw refusal('realm \'local\' is required and cannot be removed');
        if (opts['--confirm'] !== id)
            throw refusal(`--confirm '${opts['--confirm']}' does not match realm '${id}'`);
        findRealm(state, id);
        state.realms = state.realms.filter((r) => r.realm_id !== id);
        return {stdout: {ok: true, realm_id: id, removed: true}};
    }),

    // Pairs a realm with a web origin. The one-time ticket arrives on stdin, never in argv; only
    // its fingerprint is kept, so tests can tell that exactly the ticket arrived.
    pair: {
        usesState: true,
        readsStdin: true,
        run(args, {state, paths, stdin}) {
            const {positional, opts} = parseArgs(args, {options: ['--label']});
            const [origin, id] =
                expectPositional(positional, 2, 2, 'realms pair <origin> <realm> [--label <label>]');
            const ticket = stdin();
            if (ticket.length === 0)
                throw refusal('pairing ticket missing on standard input');
            if (!/^https?:\/\/[^/?#@\s]+$/.test(origin))
                throw usageError(`origin must be a bare http(s) origin, got '${origin}'`);
            const fingerprint = crypto.createHash('sha256').update(ticket).digest('hex');
            let realm = state.realms.find((r) => r.realm_id === id);
            if (realm && realm.transport !== 'paired')
                throw refusal(`realm '${id}' belongs to another authority`);
            if (!realm) {
                realm = newRealm(paths, {realm_id: id, created_at: freshStamp(null)});
                state.realms.push(realm);
            }
            realm.transport = 'paired';
            realm.service_origin = origin;
            if (opts['--label'] !== undefined)
                realm.display_name = opts['--label'];
            realm.ticket_sha256 = fingerprint;
            realm.paired_at = isoStamp(Date.now());
            return {stdout: {ok: true, realm_id: id, service_origin: origin}};
        },
    },

    // Per-realm CAPTCHA solver settings: `realms captcha get|set <id> --realm-created-at <stamp>
    // [--json]`, the change as a JSON payload on stdin. It takes the lock itself (twice, so that a
    // scripted delay never holds it) and reads stdin only for `set`: a `get` runs with the
    // launcher's own stdin, which may be a terminal.
    captcha: {
        run(args, ctx) {
            const [verb, ...rest] = args;
            if (verb === 'get')
                return runCaptchaCommand('get', rest, ctx);
            if (verb === 'set') {
                try {
                    return runCaptchaCommand('set', rest, ctx);
                } catch (e) {
                    // Exit status 2 of `set` means "stored, but the realm did not restart"; a
                    // malformed call must never read as that.
                    if (e instanceof CommandError && e.status === EXIT_USAGE)
                        throw refusal(e.message);
                    throw e;
                }
            }
            throw usageError(`usage: ${captchaShape('get|set')}`);
        },
    },
};

// ---------------------------------------------------------------------------------------------
// realms captcha
//
// The API key is never written anywhere, nor sent back: the state keeps its SHA-256 fingerprint
// (so tests can tell exactly that key arrived) and documents say only whether one is set.

const CAPTCHA_PROVIDERS = ['capsolver', '2captcha'];
const CAPTCHA_PAYLOAD_MEMBERS = ['enabled', 'provider', 'api_key', 'remove_key'];
const CAPTCHA_FAULT_KINDS = ['delay', 'restart-fail', 'extra-key', 'wrong-realm'];

// `set` exits with this status, and a document with "partial_failure", when the settings were
// stored but restarting the realm to apply them failed.
const CAPTCHA_EXIT_RESTART_FAILED = 2;

const captchaShape = (verb) => `realms captcha ${verb} <id> --realm-created-at <stamp> [--json]`;

function captchaDocument(realm) {
    const settings = realm.captcha ?? {enabled: false, provider: null, api_key_sha256: null};
    return {
        realm_id: realm.realm_id,
        enabled: settings.enabled,
        provider: settings.provider,
        api_key_set: settings.api_key_sha256 !== null,
    };
}

// The payload as the launcher builds it; anything else is refused whole, before the lock.
function parseCaptchaPayload(bytes) {
    let payload;
    try {
        payload = JSON.parse(bytes.toString('utf8'));
    } catch {
        throw refusal('the CAPTCHA payload on standard input is not JSON');
    } finally {
        bytes.fill(0);
    }
    if (payload === null || typeof payload !== 'object' || Array.isArray(payload))
        throw refusal('the CAPTCHA payload must be a JSON object');
    const unknown = Object.keys(payload).filter((k) => !CAPTCHA_PAYLOAD_MEMBERS.includes(k));
    if (unknown.length > 0)
        throw refusal(`unknown CAPTCHA payload member(s): ${unknown.join(', ')}`);
    if (typeof payload.enabled !== 'boolean')
        throw refusal('"enabled" must be a boolean');
    if (!CAPTCHA_PROVIDERS.includes(payload.provider))
        throw refusal(`"provider" must be one of ${CAPTCHA_PROVIDERS.join(', ')}`);
    if ('remove_key' in payload && typeof payload.remove_key !== 'boolean')
        throw refusal('"remove_key" must be a boolean');
    if ('api_key' in payload && (typeof payload.api_key !== 'string' || payload.api_key === ''))
        throw refusal('"api_key" must be a non-empty string');
    if (payload.remove_key === true && 'api_key' in payload)
        throw refusal('"api_key" and "remove_key" exclude each other');
    const fingerprint = 'api_key' in payload ?
        crypto.createHash('sha256').update(payload.api_key, 'utf8').digest('hex') :
        undefined;
    return {
        enabled: payload.enabled,
        provider: payload.provider,
        removeKey: payload.remove_key === true,
        fingerprint,
    };
}

function applyCaptchaPayload(realm, change) {
    const stored = realm.captcha?.api_key_sha256 ?? null;
    const fingerprint = change.removeKey ? null : (change.fingerprint ?? stored);
    if (change.enabled && fingerprint === null)
        throw refusal(`realm '${realm.realm_id}': enabling the CAPTCHA solver needs an API key`);
    realm.captcha = {
        enabled: change.enabled,
        provider: change.provider,
        api_key_sha256: fingerprint,
    };
}

// Scripted CAPTCHA faults live with the others in state.faults, under kinds of their own that the
// generic machinery leaves alone; `only` narrows one to get or set.
function takeCaptchaFaults(state, verb) {
    const taken = {};
    for (const kind of CAPTCHA_FAULT_KINDS) {
        const at = state.faults.findIndex(
            (f) => f.kind === `captcha-${kind}` && (f.only === null || f.only === verb));
        if (at < 0)
            continue;
        const fault = state.faults[at];
        taken[kind] = {...fault};
        fault.remaining -= 1;
        if (fault.remaining <= 0)
            state.faults.splice(at, 1);
    }
    return taken;
}

function runCaptchaCommand(verb, args, ctx) {
    const {positional, opts} =
        parseArgs(args, {flags: ['--json'], options: ['--realm-created-at']});
    const [id] = expectPositional(positional, 1, 1, captchaShape(verb));
    const createdAt = opts['--realm-created-at'];
    if (createdAt === undefined)
        throw usageError(`usage: ${captchaShape(verb)}`);
    const change = verb === 'set' ? parseCaptchaPayload(ctx.stdin()) : null;

    const faults = transact(ctx.paths, (state) => takeCaptchaFaults(state, verb));
    if (faults.delay)
        sleepSync(faults.delay.ms);  // a slow tool; SIGTERM still ends it

    const doc = transact(ctx.paths, (state) => {
        const realm = findRealm(state, id);
        if (realm.created_at !== createdAt)
            throw refusal(`realm '${id}' was created at ${realm.created_at}, not ${createdAt}`);
        if (change)
            applyCaptchaPayload(realm, change);
        return captchaDocument(realm);
    });

    const result = {status: EXIT_OK};
    if (faults['wrong-realm'])
        doc.realm_id = `${doc.realm_id}-autre`;
    if (faults['extra-key'])
        doc.api_key_hint = null;
    if (faults['restart-fail']) {
        doc.partial_failure = 'restart_failed';
        result.status = CAPTCHA_EXIT_RESTART_FAILED;
        result.stderr = `restarting realm '${id}' failed; the CAPTCHA settings are stored\n`;
    }
    result.stdout = opts['--json'] ? doc :
                                     `${doc.realm_id}\t${doc.enabled ? 'enabled' : 'disabled'}\t` +
            `${doc.provider ?? '-'}\t${doc.api_key_set ? 'key set' : 'no key'}\n`;
    return result;
}

function oneId(args, shape) {
    const {positional} = parseArgs(args);
    return expectPositional(positional, 1, 1, shape)[0];
}

function runningRealm(state, id) {
    const realm = findRealm(state, id);
    if (realm.observed_state !== 'running')
        throw refusal(`realm '${id}' is not running`);
    return realm;
}

function beginStarting(realm) {
    realm.observed_state = 'starting';
    realm.last_read = null;
}

function actionDone(realm) {
    return {stdout: {ok: true, realm_id: realm.realm_id, observed_state: realm.observed_state}};
}

// ---------------------------------------------------------------------------------------------
// dev family: scripting for tests and demos

function faultCommand(shape, build, {narrowable = true} = {}) {
    return stateCommand((args, {state}) => {
        const {positional, opts} = parseArgs(args, {
            options: narrowable ? ['--only'] : [],
            flags: ['--ignore-term'],
        });
        const fault = build(positional, opts, shape);
        if (narrowable)
            fault.word = opts['--only'] ?? null;
        armFault(state, fault);
        return {stdout: {ok: true, armed: fault}};
    });
}

// Every member of the list document but the identifier can be scripted.
const SETTABLE_FIELDS = new Set(LIST_MEMBERS.filter((key) => key !== 'realm_id'));

const devCommands = {
    'fail-next': faultCommand(
        'dev fail-next <count> <status> [stderr] [--only <verb>]',
        (p, _o, shape) => {
            const [count, status, text = ''] = expectPositional(p, 2, 3, shape);
            return {
                kind: 'fail',
                remaining: parseCount(count),
                status: parseFailStatus(status),
                text
            };
        }),

    'fail-command': faultCommand(
        'dev fail-command <verb> <count> <status> [stderr]',
        (p, _o, shape) => {
            const [word, count, status, text = ''] = expectPositional(p, 3, 4, shape);
            return {
                kind: 'fail',
                word,
                remaining: parseCount(count),
                status: parseFailStatus(status),
                text
            };
        },
        {narrowable: false},
        ),

    'delay-next': faultCommand(
        'dev delay-next <count> <ms> [--only <verb>] [--ignore-term]',
        (p, o, shape) => {
            const [count, ms] = expectPositional(p, 2, 2, shape);
            return {
                kind: 'delay',
                remaining: parseCount(count),
                ms: parseCount(ms, 'ms'),
                ignore_term: !!o['--ignore-term']
            };
        }),

    'echo-stdin': faultCommand(
        'dev echo-stdin stdout|stderr [count] [--only <verb>]',
        (p, _o, shape) => {
            const [stream, count = '1'] = expectPositional(p, 1, 2, shape);
            if (stream !== 'stdout' && stream !== 'stderr')
                throw usageError(`usage: ${shape}`);
            return {kind: 'echo', remaining: parseCount(count), stream};
        }),

    // The next `count` pairings write the ticket they read on stderr and fail: how a careless tool
    // would leak it, so the launcher's masking can be seen.
    'pair-echo-fail': stateCommand((args, {state}) => {
        const {positional} = parseArgs(args);
        const [count = '1'] = expectPositional(positional, 0, 1, 'dev pair-echo-fail [count]');
        const remaining = parseCount(count);
        armFault(state, {kind: 'echo', word: 'pair', remaining, stream: 'stderr'});
        armFault(state, {
            kind: 'fail',
            word: 'pair',
            remaining,
            status: EXIT_FAILURE,
            text: ' was refused by the pairing service\n',
        });
        return {stdout: {ok: true}};
    }),

    'stderr-next': faultCommand(
        'dev stderr-next <count> <text> [--only <verb>]',
        (p, _o, shape) => {
            const [count, text] = expectPositional(p, 2, 2, shape);
            return {kind: 'stderr', remaining: parseCount(count), text};
        }),

    'garbage-next': faultCommand(
        'dev garbage-next <count> [text] [--only <verb>]',
        (p, _o, shape) => {
            const [count, text = 'this is not JSON\n'] = expectPositional(p, 1, 2, shape);
            return {kind: 'garbage', remaining: parseCount(count), text};
        }),

    // Faults of `realms captcha`: delay (--ms), restart-fail (the settings are stored, then the
    // command exits 2 with "partial_failure"), extra-key (one member too many in the document),
    // wrong-realm (the document names another realm). --only narrows one to get or set;
    // restart-fail only ever concerns set.
    'captcha-fault': stateCommand((args, {state}) => {
        const shape = `dev captcha-fault ${CAPTCHA_FAULT_KINDS.join('|')} [count] [--ms <ms>] ` +
            '[--only get|set]';
        const {positional, opts} = parseArgs(args, {options: ['--ms', '--only']});
        const [kind, count = '1'] = expectPositional(positional, 1, 2, shape);
        if (!CAPTCHA_FAULT_KINDS.includes(kind))
            throw usageError(`usage: ${shape}`);
        const only = opts['--only'] ?? (kind === 'restart-fail' ? 'set' : null);
        if (only !== null && only !== 'get' && only !== 'set')
            throw usageError(`usage: ${shape}`);
        if (kind === 'restart-fail' && only !== 'set')
            throw usageError('dev captcha-fault restart-fail only concerns set');
        if (kind === 'delay' && opts['--ms'] === undefined)
            throw usageError('dev captcha-fault delay needs --ms <ms>');
        const fault =
            {kind: `captcha-${kind}`, word: 'captcha', only, remaining: parseCount(count)};
        if (kind === 'delay')
            fault.ms = parseCount(opts['--ms'], 'ms');
        armFault(state, fault);
        return {stdout: {ok: true, armed: fault}};
    }),

    'clear-faults': stateCommand((args, {state}) => {
        expectPositional(parseArgs(args).positional, 0, 0, 'dev clear-faults');
        state.faults = [];
        return {stdout: {ok: true}};
    }),

    // "-" leaves a member out, so a wait with only a category (or only a reason) can be scripted.
    'wait-human': stateCommand((args, {state}) => {
        const [id, reason, category] = expectPositional(
            parseArgs(args).positional,
            1,
            3,
            'dev wait-human <id> [reason|-] [category|-]',
        );
        const realm = findRealm(state, id);
        const wait = reason === undefined ? {reason: 'captcha', category: 'captcha'} : {};
        if (reason !== undefined && reason !== '-')
            wait.reason = reason;
        if (category !== undefined && category !== '-')
            wait.category = category;
        realm.waiting_human = wait;
        return {stdout: statusDocument(realm)};
    }),

    'clear-wait': stateCommand((args, {state}) => {
        const realm = findRealm(state, oneId(args, 'dev clear-wait <id>'));
        delete realm.waiting_human;
        return {stdout: statusDocument(realm)};
    }),

    recreate: stateCommand((args, {state}) => {
        const realm = findRealm(state, oneId(args, 'dev recreate <id>'));
        realm.created_at = freshStamp(realm.created_at);
        return {stdout: statusDocument(realm)};
    }),

    // Without a value the member is dropped from the documents, e.g. to exercise defaults.
    set: stateCommand((args, {state}) => {
        const [id, field, value] =
            expectPositional(parseArgs(args).positional, 2, 3, 'dev set <id> <field> [value]');
        if (!SETTABLE_FIELDS.has(field))
            throw usageError(`cannot set '${field}'; one of ${[...SETTABLE_FIELDS].join(', ')}`);
        const realm = findRealm(state, id);
        if (value === undefined) {
            delete realm[field];
        } else if (field === 'autostart') {
            if (value !== 'true' && value !== 'false')
                throw usageError('autostart must be \'true\' or \'false\'');
            realm.autostart = value === 'true';
        } else {
            realm[field] = value;
        }
        if (field === 'observed_state')
            realm.last_read = null;
        return {stdout: listDocumentRealm(realm)};
    }),

    add: stateCommand((args, {state, paths}) => {
        const [id, name] =
            expectPositional(parseArgs(args).positional, 1, 2, 'dev add <id> [display name]');
        if (id === '')
            throw usageError('realm id must not be empty');
        if (state.realms.some((r) => r.realm_id === id))
            throw refusal(`realm '${id}' already exists`);
        const realm =
            newRealm(paths, {realm_id: id, created_at: freshStamp(), display_name: name ?? id});
        state.realms.push(realm);
        return {stdout: listDocumentRealm(realm)};
    }),

    // Adds numbered demo realms until the list holds <count>: long lists for measurements.
    populate: stateCommand((args, {state, paths}) => {
        const [text] = expectPositional(parseArgs(args).positional, 1, 1, 'dev populate <count>');
        const count = parseCount(text);
        for (let n = 1; state.realms.length < count; ++n) {
            const id = `demo-${String(n).padStart(4, '0')}`;
            if (state.realms.some((r) => r.realm_id === id))
                continue;
            state.realms.push(newRealm(
                paths, {realm_id: id, created_at: freshStamp(), display_name: `Démo ${n}`}));
        }
        return {stdout: {ok: true, realms: state.realms.length}};
    }),

    // Unlike `realms remove`, also takes "local", so an empty list can be scripted.
    drop: stateCommand((args, {state}) => {
        const id = oneId(args, 'dev drop <id>');
        findRealm(state, id);
        state.realms = state.realms.filter((r) => r.realm_id !== id);
        return {stdout: {ok: true, realm_id: id}};
    }),

    reset: {
        run: (args, {paths}) => {
            expectPositional(parseArgs(args).positional, 0, 0, 'dev reset');
            transact(
                paths,
                (state) => {
                    for (const key of Object.keys(state))
                        delete state[key];
                    Object.assign(state, seedState(paths));
                },
                {tolerateDamage: true},
            );
            return {stdout: {ok: true}};
        },
    },

    state: stateCommand((args, {state}) => {
        expectPositional(parseArgs(args).positional, 0, 0, 'dev state');
        return {stdout: state};
    }),

    commands: {
        run: (args, {paths}) => {
            expectPositional(parseArgs(args).positional, 0, 0, 'dev commands');
            return {stdout: readCommandLog(paths)};
        },
    },

    'clear-commands': {
        run: (args, {paths}) => {
            expectPositional(parseArgs(args).positional, 0, 0, 'dev clear-commands');
            fs.writeFileSync(paths.log, '', {mode: 0o600});
            return {stdout: {ok: true}};
        },
    },
};

// ---------------------------------------------------------------------------------------------
// Dispatch
//
// First word → family. A family either has verbs (`commands`) or is itself one command (`run`,
// for one-word commands such as install-agent). A command is `{ run(args, ctx), usesState,
// readsStdin }`; with usesState, run gets ctx.state inside a locked transaction and returns
// { stdout (string or document), stderr, status }, and it may be replayed, so it must not write
// anything itself. `scripted: false` keeps dev commands out of reach of the faults they arm.

// install-agent: a one-word command; the agent is a flag in the state.
const installAgentCommand = {
    scripted: true,
    usesState: true,
    run(args, {state}) {
        const {positional} = parseArgs(args);
        expectPositional(positional, 0, 0, 'install-agent');
        state.agent_installed_at = isoStamp(Date.now());
        return {stdout: {ok: true, agent: 'installed'}};
    },
};

const vault = vaultFamily({transact, usageError, refusal});
const FAMILIES = {
    realms: {commands: realmsCommands, scripted: true},
    'install-agent': installAgentCommand,
    vault,
    'vault-private-reveal': vault.privateReveal,
    dev: {commands: {...devCommands, ...vault.devCommands}, scripted: false},
};

function resolveCommand(argv) {
    const [first, second] = argv;
    const family = Object.hasOwn(FAMILIES, first ?? '') ? FAMILIES[first] : undefined;
    if (family?.run)
        return {family, command: family, verb: first, args: argv.slice(1)};
    const verb = second;
    const command = family && verb !== undefined && Object.hasOwn(family.commands, verb) ?
        family.commands[verb] :
        undefined;
    return {family, command, verb, args: argv.slice(2)};
}

function usageText() {
    const lines = [];
    for (const [name, family] of Object.entries(FAMILIES)) {
        if (family.run)
            lines.push(`  ${name}`);
        else
            lines.push(`  ${name} ${Object.keys(family.commands).join('|')}`);
    }
    return `usage: control.mjs <command> ...\n${lines.join('\n')}\n`;
}

function emit(result) {
    if (result.stderr)
        writeAll(2, result.stderr);
    if (result.stdout !== undefined) {
        const out = typeof result.stdout === 'string' ? result.stdout :
                                                        JSON.stringify(result.stdout) + '\n';
        writeAll(1, out);
    }
}

async function main(argv) {
    const paths = statePaths();
    fs.mkdirSync(paths.dir, {recursive: true, mode: 0o700});
    appendCommandLog(paths, argv, describeStdin());

    let stdinBytes;
    const ctx = {
        paths,
        argv,
        // Read at most once, and only when something needs it, so that a command never blocks on an
        // inherited terminal.
        stdin: () => (stdinBytes ??= readAllStdin()),
    };

    const {family, command, verb, args} = resolveCommand(argv);
    if (!family || family.scripted) {
        const taken = transact(paths, (state) => takeFaults(state, verb));
        const status = await applyFaults(taken, ctx);
        if (status !== undefined)
            return status;
    }
    if (!family)
        throw usageError(`unknown command '${argv[0] ?? ''}'\n${usageText()}`.trimEnd());
    if (!command)
        throw usageError(
            `unknown command '${argv.slice(0, 2).join(' ')}'\n${usageText()}`.trimEnd());

    // A payload on stdin is read before taking the lock: a slow writer must not stall other
    // commands.
    if (command.readsStdin)
        ctx.stdin();
    const result = command.usesState ?
        transact(paths, (state) => command.run(args, {...ctx, state})) :
        command.run(args, ctx);
    emit(result);
    return result.status ?? EXIT_OK;
}

let exitStatus;
try {
    exitStatus = await main(process.argv.slice(2));
} catch (e) {
    if (e instanceof CommandError) {
        writeAll(2, `${e.message}\n`);
        exitStatus = e.status;
    } else {
        writeAll(2, `internal error: ${e?.stack ?? e}\n`);
        exitStatus = EXIT_INTERNAL;
    }
}
process.exit(exitStatus);
