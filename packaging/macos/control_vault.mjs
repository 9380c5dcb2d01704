// The `vault` family of the development control tool: credentials, passkeys, vault items and
// per-realm access grants, with the argument conventions and documents the launcher relies on.
//
// One vault model. Every credential and passkey is a vault item (a 26-character lower-case base32
// identifier, a version that grows on each change). A realm sees the items its grant gives it:
// mode "all" every item, "list" the listed ones, "none" nothing. Credential and passkey commands
// speak for one realm incarnation (`--realm <id> --realm-created-at <stamp>`; a stamp that is not
// the realm's current one is refused), and a credential added through a realm is a new item
// granted to that realm. Removing a credential or passkey removes its item from the vault and
// from every grant. Grant commands take the realm as a bare word; every grant change makes the
// snapshot's generation grow.
//
//   vault credentials list|add|update|remove --realm <id> --realm-created-at <stamp>
//         [--account <account>] [--json]          add and update read a JSON payload on stdin
//   vault passkeys list|remove --realm <id> --realm-created-at <stamp> [--account=<account>]
//   vault items list [--kind credential|passkey] | add [--sign-count-mode synced|counted]
//         | update <item> | remove <item> --confirm <item>      add and update read stdin
//   vault grants list [--realm <id>] | set <realm> --mode none|all|list [--items a,b]
//         | add <realm> <item> | remove <realm> <item>
//   vault-private-reveal < request      the password over private descriptors (see below)
//   dev reveal-fault <kind> [count]     a misbehaving reveal, for the launcher's tests
//
// Exit statuses as elsewhere: 1 for a refusal (unknown realm, item or account, a stale stamp, a
// value the vault does not take), 2 for a malformed command or payload. Scripted faults apply;
// `--only` names the second word (credentials, passkeys, items, grants).
//
// Secrets. Payloads are read from stdin before the state lock is taken, checked member by member
// and wiped from the read buffer. No message ever quotes a payload value, and a payload that is
// not JSON is reported without the parser's own text (which would quote it). The state file keeps
// passwords and TOTP seeds only sealed (AES-256-GCM) with a key of its own in vault.key, so
// neither `dev state` nor a copy of state.json shows one; the command record only ever says what
// kind of stdin there was.
//
// The vault lives in state.json under "vault", seeded on first use (so `dev reset` reseeds it
// too). Node.js 20, standard library only.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const MODES = ['none', 'all', 'list'];
const SIGN_COUNT_MODES = ['synced', 'counted'];

// Limits of the launcher's strict readers: whatever this tool stores, the launcher can list.
const ACCOUNT_MAX_BYTES = 262;
const NEW_ACCOUNT_MAX_BYTES = 64;
const PASSKEY_ACCOUNT_MAX_BYTES = 32768;
const ORIGIN_MAX_CHARACTERS = 2048;
const USERNAME_MAX_CHARACTERS = 256;
const RP_ID_MAX_CHARACTERS = 512;
// The private reveal hands back at most this many bytes of password.
const PASSWORD_MAX_BYTES = 12288;
const TOTP_MAX_BYTES = 1024;

const ITEM_ID = /^[a-z2-7]{26}$/;
const CREDENTIAL_ACCOUNT = /^[A-Za-z0-9_-]+$/;
const SAFE_REALM_ID = /^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$/;
const BASE32 = 'abcdefghijklmnopqrstuvwxyz234567';

// ---------------------------------------------------------------------------------------------
// Text rules

const graphemes = new Intl.Segmenter('en', {granularity: 'grapheme'});
const characterCount = (text) => {
    let n = 0;
    for (const _ of graphemes.segment(text))
        n++;
    return n;
};
const utf8Bytes = (text) => Buffer.byteLength(text, 'utf8');
// Only the White_Space property: String.prototype.trim also strips U+FEFF, which the launcher
// keeps, and an origin the launcher cannot read would make it refuse the whole list.
const trimWhiteSpace = (text) => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');

function isHostName(host) {
    if (host.length === 0 || host.length > 253)
        return false;
    const labels = host.split('.');
    if (labels.length < 2)
        return false;
    if (labels.every((l) => /^\d+$/.test(l) && Number(l) <= 255))
        return false;  // a dotted IPv4 address
    return labels.every((l) => /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/.test(l));
}

// A strict subset of the launcher's HTTPS origin rule: "https://host[:port]" or a bare host name
// of two labels or more, optionally "*."-prefixed or "."-suffixed.
export function isValidOrigin(origin) {
    if (origin.includes('\0') || characterCount(origin) > ORIGIN_MAX_CHARACTERS)
        return false;
    const trimmed = trimWhiteSpace(origin);
    const url = /^https:\/\/([^/?#@:[\]]+)(:\d{1,5})?$/i.exec(trimmed);
    if (url)
        return isHostName(url[1].toLowerCase());
    if (!/^[\x21-\x7e]+$/.test(trimmed))
        return false;
    let host = trimmed.toLowerCase();
    if (host.startsWith('*.'))
        host = host.slice(2);
    if (host.endsWith('.'))
        host = host.slice(0, -1);
    return isHostName(host);
}

const isSafeRealmId = (id) => id.length <= 48 && SAFE_REALM_ID.test(id);
const isPasskeyAccount = (account) => account.length > 0 && !account.includes('\0') &&
    utf8Bytes(account) <= PASSKEY_ACCOUNT_MAX_BYTES;
const isNewCredentialAccount = (account) =>
    CREDENTIAL_ACCOUNT.test(account) && account.length <= NEW_ACCOUNT_MAX_BYTES;

// ---------------------------------------------------------------------------------------------
// Sealed secrets

const SEAL_PREFIX = 'aes256gcm:';

function vaultKeyPath(paths) { return path.join(paths.dir, 'vault.key'); }

// Made on first need and never replaced: a key that changed would leave every sealed secret
// unreadable. It appears whole or not at all (written aside, then linked into place, which fails
// rather than overwrite a key another command made first).
function vaultKey(paths, failure = (message) => new Error(message)) {
    const file = vaultKeyPath(paths);
    for (let attempt = 0;; attempt++) {
        try {
            const key = fs.readFileSync(file);
            if (key.length !== 32)
                throw new Error('bad length');
            return key;
        } catch (e) {
            if (e.code !== 'ENOENT' || attempt > 0) {
                throw failure(`${file} is damaged; remove it and run 'dev reset'`);
            }
        }
        const aside = `${file}.${process.pid}.${crypto.randomBytes(6).toString('hex')}`;
        fs.writeFileSync(aside, crypto.randomBytes(32), {mode: 0o600, flag: 'wx'});
        try {
            fs.linkSync(aside, file);
        } catch (e) {
            if (e.code !== 'EEXIST')
                throw e;
        } finally {
            fs.rmSync(aside, {force: true});
        }
    }
}

function seal(key, text) {
    const iv = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', key, iv);
    const body = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
    return SEAL_PREFIX + Buffer.concat([iv, cipher.getAuthTag(), body]).toString('base64');
}

// The stored secret as bytes (for the reveal); the caller wipes the buffer after use.
export function unsealSecret(paths, sealed) {
    const raw = Buffer.from(sealed.slice(SEAL_PREFIX.length), 'base64');
    const decipher = crypto.createDecipheriv('aes-256-gcm', vaultKey(paths), raw.subarray(0, 12));
    decipher.setAuthTag(raw.subarray(12, 28));
    return Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]);
}

// ---------------------------------------------------------------------------------------------
// Seeded vault

// Fixed identifiers, so that tests and demos can name the seeded items.
const seedId = (tag) => (tag + 'a'.repeat(26)).slice(0, 26);
export const SEEDED_ITEMS = {
    crmAlice: seedId('crmalice'),
    crmAliceOld: seedId('crmaliceancien'),
    salesMail: seedId('messagerieventes'),
    bank: seedId('banquecollecte'),
    portalPasskey: seedId('passkeyportail'),
    technicalPasskey: seedId('passkeytechnique'),
};

function credentialItem(key, fields) {
    return {
        kind: 'credential',
        version: 1,
        username: null,
        metadata_state: 'ready',
        ...fields,
        password: fields.password === undefined ? null : seal(key, fields.password),
        totp: fields.totp === undefined ? null : seal(key, fields.totp),
    };
}

function passkeyItem(fields) {
    return {
        kind: 'passkey',
        version: 1,
        rp_id: null,
        credential_id: crypto.randomBytes(16).toString('base64url'),
        sign_count: 0,
        sign_count_mode: 'synced',
        attachment: 'platform',
        user_handle: null,
        ...fields,
    };
}

// Two credentials of "équipe ventes" share a site and a user name (one origin written as a URL,
// the other as a bare host): the duplicate the vault window offers to resolve.
function seedVault(key) {
    const id = SEEDED_ITEMS;
    return {
        generation: 1,
        items: [
            credentialItem(key, {
                item_id: id.crmAlice,
                account: 'crm-alice',
                origin: 'https://crm.example.com',
                username: 'alice',
                password: 'demo-crm-Alice-2024',
                totp: 'JBSWY3DPEHPK3PXP',
                version: 2,
            }),
            credentialItem(key, {
                item_id: id.crmAliceOld,
                account: 'crm-alice-ancien',
                origin: 'crm.example.com',
                username: 'alice',
                password: 'ancien-mot-de-passe',
            }),
            credentialItem(key, {
                item_id: id.salesMail,
                account: 'messagerie_ventes',
                origin: 'https://mail.example.org:8443',
                username: 'ventes@example.org',
                password: 'Équipe ventes, boîte partagée',
            }),
            credentialItem(key, {
                item_id: id.bank,
                account: 'banque',
                origin: '*.banque.example',
            }),
            passkeyItem({
                item_id: id.portalPasskey,
                account: 'lea.martin@portail.example.com',
                rp_id: 'portail.example.com',
                user_handle: 'bGVhLm1hcnRpbg',
            }),
            passkeyItem({
                item_id: id.technicalPasskey,
                account: '-compte technique/é',
                sign_count: 12,
                sign_count_mode: 'counted',
                attachment: 'cross-platform',
            }),
        ],
        grants: {
            'local': {mode: 'all', items: []},
            'equipe-ventes': {
                mode: 'list',
                items: [id.crmAlice, id.crmAliceOld, id.salesMail, id.portalPasskey],
            },
            'archives': {mode: 'none', items: []},
            'collecte': {mode: 'list', items: [id.bank, id.technicalPasskey]},
            'partenaire': {mode: 'list', items: []},
        },
    };
}

// ---------------------------------------------------------------------------------------------
// The family

export function vaultFamily({transact, usageError, refusal}) {
    // Parses `--name value`, `--name=value` and bare flags; anything else that starts with "--"
    // is a usage error, so a typo never becomes an operand.
    function parseWords(words, {flags = [], options = []} = {}) {
        const positional = [];
        const opts = {};
        for (let i = 0; i < words.length; i++) {
            const w = words[i];
            const eq = w.indexOf('=');
            if (w.startsWith('--') && eq > 2 && options.includes(w.slice(0, eq))) {
                opts[w.slice(0, eq)] = w.slice(eq + 1);
            } else if (flags.includes(w)) {
                opts[w] = true;
            } else if (options.includes(w)) {
                if (i + 1 >= words.length)
                    throw usageError(`${w} needs a value`);
                opts[w] = words[++i];
            } else if (w.startsWith('--') && w.length > 2) {
                throw usageError(`unknown option '${w.slice(0, eq > 2 ? eq : undefined)}'`);
            } else {
                positional.push(w);
            }
        }
        return {positional, opts};
    }

    function expectCount(positional, count, shape) {
        if (positional.length !== count)
            throw usageError(`usage: vault ${shape}`);
        return positional;
    }

    function vaultOf(state, paths) {
        state.vault ??= seedVault(vaultKey(paths, refusal));
        const v = state.vault;
        if (!Number.isInteger(v?.generation) || !Array.isArray(v.items) ||
            typeof v.grants !== 'object' || v.grants === null) {
            throw refusal('the vault in the state file is damaged; run \'dev reset\'');
        }
        return v;
    }

    // The realm incarnation a credential or passkey command speaks for.
    function scopedRealm(state, opts, shape) {
        const id = opts['--realm'];
        const stamp = opts['--realm-created-at'];
        if (id === undefined || stamp === undefined)
            throw usageError(`usage: vault ${shape}`);
        const realm = state.realms.find((r) => r.realm_id === id);
        if (!realm)
            throw refusal(`realm '${id}' not found`);
        if (realm.created_at !== stamp) {
            throw refusal(
                `realm '${id}' was created at ${realm.created_at}, not ${stamp}: ` +
                'it has been re-created since');
        }
        return realm;
    }

    function existingRealm(state, id) {
        if (!isSafeRealmId(id))
            throw usageError(`'${id}' is not a realm identifier`);
        if (!state.realms.some((r) => r.realm_id === id))
            throw refusal(`realm '${id}' not found`);
        return id;
    }

    function findItem(vault, itemId) {
        if (!ITEM_ID.test(itemId))
            throw usageError(`'${itemId}' is not an item identifier`);
        const item = vault.items.find((i) => i.item_id === itemId);
        if (!item)
            throw refusal(`item '${itemId}' not found`);
        return item;
    }

    const grantOf = (vault, realmId) => vault.grants[realmId] ?? {mode: 'none', items: []};

    function visibleItems(vault, realmId, kind) {
        const grant = grantOf(vault, realmId);
        const listed = new Set(grant.mode === 'list' ? grant.items : []);
        return vault.items.filter(
            (i) => i.kind === kind && (grant.mode === 'all' || listed.has(i.item_id)));
    }

    // Stores the grant and makes the generation grow when it changed.
    function setGrant(vault, realmId, grant) {
        const next = {mode: grant.mode, items: grant.mode === 'list' ? [...grant.items] : []};
        if (JSON.stringify(grantOf(vault, realmId)) === JSON.stringify(next))
            return;
        vault.grants[realmId] = next;
        vault.generation += 1;
    }

    function grantItem(vault, realmId, itemId) {
        const grant = grantOf(vault, realmId);
        if (grant.mode === 'all' || (grant.mode === 'list' && grant.items.includes(itemId)))
            return;
        setGrant(
            vault, realmId,
            {mode: 'list', items: grant.mode === 'list' ? [...grant.items, itemId] : [itemId]});
    }

    function revokeItem(vault, realmId, itemId) {
        const grant = grantOf(vault, realmId);
        if (grant.mode === 'none')
            return;
        const from = grant.mode === 'all' ? vault.items.map((i) => i.item_id) : grant.items;
        setGrant(vault, realmId, {mode: 'list', items: from.filter((id) => id !== itemId)});
    }

    function deleteItem(vault, item) {
        vault.items = vault.items.filter((i) => i !== item);
        for (const [realmId, grant] of Object.entries(vault.grants)) {
            if (grant.mode === 'list' && grant.items.includes(item.item_id)) {
                setGrant(
                    vault, realmId,
                    {mode: 'list', items: grant.items.filter((id) => id !== item.item_id)});
            }
        }
    }

    function newItemId(vault) {
        for (;;) {
            const bytes = crypto.randomBytes(26);
            const id = [...bytes].map((b) => BASE32[b & 31]).join('');
            if (!vault.items.some((i) => i.item_id === id))
                return id;
        }
    }

    // --- documents

    const credentialDocument = (i) => ({
        account: i.account,
        origin: i.origin,
        username: i.username,
        has_password: i.password !== null,
        has_totp: i.totp !== null,
        metadata_state: i.metadata_state,
    });

    const passkeyDocument = (i) => ({account: i.account, rp_id: i.rp_id, state: 'local'});

    function itemDocument(i) {
        if (i.kind === 'passkey') {
            return {
                item_id: i.item_id,
                kind: i.kind,
                version: i.version,
                rp_id: i.rp_id,
                sign_count_mode: i.sign_count_mode,
                credential_id: i.credential_id,
                sign_count: i.sign_count,
                attachment: i.attachment,
                user_handle: i.user_handle,
            };
        }
        const doc = {
            item_id: i.item_id,
            kind: i.kind,
            version: i.version,
            origin: i.origin,
            username: i.username,
            has_password: i.password !== null,
            has_totp: i.totp !== null,
        };
        if (i.sign_count_mode !== undefined)
            doc.sign_count_mode = i.sign_count_mode;
        return doc;
    }

    function grantsDocument(vault, realmIds) {
        const grants = {};
        for (const id of realmIds) {
            const g = grantOf(vault, id);
            grants[id] = g.mode === 'list' ? {mode: g.mode, items: [...g.items]} : {mode: g.mode};
        }
        return {version: 1, generation: vault.generation, grants};
    }

    // --- payloads

    // Reads the JSON payload on stdin: an object of string members among `allowed`. The read
    // bytes are wiped whatever happens; no error message quotes a value.
    function readPayload(ctx, allowed) {
        const bytes = ctx.stdin();
        try {
            if (bytes.length === 0)
                throw usageError('a JSON payload is expected on standard input');
            let payload;
            try {
                payload = JSON.parse(new TextDecoder('utf-8', {fatal: true}).decode(bytes));
            } catch {
                throw usageError('the payload on standard input is not UTF-8 JSON');
            }
            if (typeof payload !== 'object' || payload === null || Array.isArray(payload))
                throw usageError('the payload on standard input must be a JSON object');
            for (const [key, value] of Object.entries(payload)) {
                const name = /^[a-z_]{1,32}$/.test(key) ? `'${key}'` : '(unprintable)';
                if (!allowed.includes(key))
                    throw usageError(`payload member ${name} is not expected here`);
                if (typeof value !== 'string')
                    throw usageError(`payload member ${name} must be a string`);
            }
            return payload;
        } finally {
            bytes.fill(0);
        }
    }

    function checkOrigin(origin) {
        if (!isValidOrigin(origin))
            throw refusal('the origin is not an HTTPS origin or host name the vault accepts');
        return origin;
    }

    function checkUsername(username) {
        if (username.includes('\0') || characterCount(username) > USERNAME_MAX_CHARACTERS)
            throw refusal(`a user name has at most ${USERNAME_MAX_CHARACTERS} characters, no NUL`);
        return username === '' ? null : username;
    }

    function checkSecrets(payload) {
        if (payload.password !== undefined && utf8Bytes(payload.password) > PASSWORD_MAX_BYTES)
            throw refusal(`a password has at most ${PASSWORD_MAX_BYTES} bytes`);
        if (payload.totp !== undefined && utf8Bytes(payload.totp) > TOTP_MAX_BYTES)
            throw refusal(`a TOTP seed has at most ${TOTP_MAX_BYTES} bytes`);
    }

    // Applies the update members to a credential item; true when anything changed. An empty
    // password or a blank seed keeps the stored one; an empty user name clears it.
    function updateCredential(item, payload, key) {
        checkSecrets(payload);
        let changed = false;
        if (payload.origin !== undefined && payload.origin !== item.origin) {
            item.origin = checkOrigin(payload.origin);
            changed = true;
        }
        if (payload.username !== undefined) {
            const username = checkUsername(payload.username);
            if (username !== item.username) {
                item.username = username;
                changed = true;
            }
        }
        if (payload.password !== undefined && payload.password !== '') {
            item.password = seal(key, payload.password);
            changed = true;
        }
        if (payload.totp !== undefined && trimWhiteSpace(payload.totp) !== '') {
            item.totp = seal(key, payload.totp);
            changed = true;
        }
        if (changed)
            item.version += 1;
        return changed;
    }

    function newCredential(vault, key, payload, account, itemId = newItemId(vault)) {
        checkSecrets(payload);
        if (payload.origin === undefined)
            throw usageError('the payload needs an origin');
        if (vault.items.some((i) => i.kind === 'credential' && i.account === account))
            throw refusal(`a credential '${account}' already exists`);
        const blank = (text) => text === undefined || trimWhiteSpace(text) === '';
        const item = {
            item_id: itemId,
            kind: 'credential',
            version: 1,
            account,
            origin: checkOrigin(payload.origin),
            username: checkUsername(payload.username ?? ''),
            password: payload.password ? seal(key, payload.password) : null,
            totp: blank(payload.totp) ? null : seal(key, payload.totp),
            metadata_state: 'ready',
        };
        vault.items.push(item);
        return item;
    }

    // Mutations read their payload before the lock (a slow writer must not stall the others),
    // then run as one transaction.
    const inVault = (ctx, fn) =>
        transact(ctx.paths, (state) => fn(state, vaultOf(state, ctx.paths), ctx.paths));

    const REALM_OPTIONS = ['--realm', '--realm-created-at'];

    const credentials = {
        list(args, ctx) {
            const shape = 'credentials list --realm <id> --realm-created-at <stamp> [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: REALM_OPTIONS});
            expectCount(positional, 0, shape);
            return inVault(ctx, (state, vault) => {
                const realm = scopedRealm(state, opts, shape);
                const listed = visibleItems(vault, realm.realm_id, 'credential');
                return {stdout: {credentials: listed.map(credentialDocument)}};
            });
        },

        add(args, ctx) {
            const shape =
                'credentials add --realm <id> --realm-created-at <stamp> [--json] < payload';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: REALM_OPTIONS});
            expectCount(positional, 0, shape);
            const payload = readPayload(ctx, ['account', 'origin', 'username', 'password', 'totp']);
            const account = payload.account ?? '';
            if (!isNewCredentialAccount(account)) {
                throw usageError(`the payload needs an account of 1 to ${
                    NEW_ACCOUNT_MAX_BYTES} ASCII letters, digits, '_' or '-'`);
            }
            return inVault(ctx, (state, vault, paths) => {
                const realm = scopedRealm(state, opts, shape);
                const item = newCredential(vault, vaultKey(paths, refusal), payload, account);
                grantItem(vault, realm.realm_id, item.item_id);
                return {stdout: {ok: true, account, item_id: item.item_id}};
            });
        },

        update(args, ctx) {
            const shape = 'credentials update --realm <id> --realm-created-at <stamp> ' +
                '--account <account> [--json] < payload';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: [...REALM_OPTIONS, '--account']});
            expectCount(positional, 0, shape);
            if (opts['--account'] === undefined)
                throw usageError(`usage: vault ${shape}`);
            const payload = readPayload(ctx, ['origin', 'username', 'password', 'totp']);
            return inVault(ctx, (state, vault, paths) => {
                const item = visibleCredential(state, vault, opts, shape);
                updateCredential(item, payload, vaultKey(paths, refusal));
                return {
                    stdout: {
                        ok: true,
                        account: item.account,
                        item_id: item.item_id,
                        version: item.version
                    },
                };
            });
        },

        remove(args, ctx) {
            const shape = 'credentials remove --realm <id> --realm-created-at <stamp> ' +
                '--account <account> [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: [...REALM_OPTIONS, '--account']});
            expectCount(positional, 0, shape);
            if (opts['--account'] === undefined)
                throw usageError(`usage: vault ${shape}`);
            return inVault(ctx, (state, vault) => {
                const item = visibleCredential(state, vault, opts, shape);
                deleteItem(vault, item);
                return {stdout: {ok: true, account: item.account, removed: true}};
            });
        },
    };

    function visibleCredential(state, vault, opts, shape) {
        const realm = scopedRealm(state, opts, shape);
        const account = opts['--account'];
        const item =
            visibleItems(vault, realm.realm_id, 'credential').find((i) => i.account === account);
        if (!item)
            throw refusal(`realm '${realm.realm_id}' has no credential '${account}'`);
        return item;
    }

    const passkeys = {
        list(args, ctx) {
            const shape = 'passkeys list --realm <id> --realm-created-at <stamp> [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: REALM_OPTIONS});
            expectCount(positional, 0, shape);
            return inVault(ctx, (state, vault) => {
                const realm = scopedRealm(state, opts, shape);
                const listed = visibleItems(vault, realm.realm_id, 'passkey');
                return {stdout: {passkeys: listed.map(passkeyDocument)}};
            });
        },

        // The account may begin with "-", so it comes joined: --account=<account>.
        remove(args, ctx) {
            const shape =
                'passkeys remove --realm <id> --realm-created-at <stamp> --account=<account> [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: [...REALM_OPTIONS, '--account']});
            expectCount(positional, 0, shape);
            if (opts['--account'] === undefined)
                throw usageError(`usage: vault ${shape}`);
            return inVault(ctx, (state, vault) => {
                const realm = scopedRealm(state, opts, shape);
                const account = opts['--account'];
                const item = visibleItems(vault, realm.realm_id, 'passkey')
                                 .find((i) => i.account === account);
                if (!item)
                    throw refusal(`realm '${realm.realm_id}' has no passkey for that account`);
                deleteItem(vault, item);
                return {stdout: {ok: true, item_id: item.item_id, removed: true}};
            });
        },
    };

    const items = {
        list(args, ctx) {
            const shape = 'items list [--kind credential|passkey] [--json]';
            const {positional, opts} = parseWords(args, {flags: ['--json'], options: ['--kind']});
            expectCount(positional, 0, shape);
            const kind = opts['--kind'];
            if (kind !== undefined && kind !== 'credential' && kind !== 'passkey')
                throw usageError(`usage: vault ${shape}`);
            return inVault(
                ctx, (_state, vault) => ({
                         stdout: {
                             items: vault.items.filter((i) => kind === undefined || i.kind === kind)
                                        .map(itemDocument),
                         },
                     }));
        },

        // A payload with an origin adds a credential item (its account is the payload's, or one
        // made from the item id); one with an rp_id and an account adds a passkey item.
        add(args, ctx) {
            const shape = 'items add [--sign-count-mode synced|counted] [--json] < payload';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: ['--sign-count-mode']});
            expectCount(positional, 0, shape);
            const mode = opts['--sign-count-mode'];
            if (mode !== undefined && !SIGN_COUNT_MODES.includes(mode))
                throw usageError(`usage: vault ${shape}`);
            const payload =
                readPayload(ctx, ['account', 'origin', 'username', 'password', 'totp', 'rp_id']);
            const isPasskey = payload.rp_id !== undefined;
            if (isPasskey === (payload.origin !== undefined))
                throw usageError('the payload needs either an origin or an rp_id');
            return inVault(ctx, (_state, vault, paths) => {
                let item;
                if (isPasskey) {
                    if (!isPasskeyAccount(payload.account ?? ''))
                        throw usageError('a passkey item needs an account');
                    if (characterCount(payload.rp_id) > RP_ID_MAX_CHARACTERS ||
                        payload.rp_id.includes('\0'))
                        throw refusal(`an rp_id has at most ${RP_ID_MAX_CHARACTERS} characters`);
                    if (payload.username !== undefined || payload.password !== undefined ||
                        payload.totp !== undefined)
                        throw usageError('a passkey item has no user name, password or TOTP');
                    item = passkeyItem({
                        item_id: newItemId(vault),
                        account: payload.account,
                        rp_id: payload.rp_id === '' ? null : payload.rp_id,
                        sign_count_mode: mode ?? 'synced',
                    });
                    vault.items.push(item);
                } else {
                    const id = newItemId(vault);
                    const account = payload.account ?? `item-${id}`;
                    if (!isNewCredentialAccount(account) && payload.account !== undefined)
                        throw usageError('the account is not a credential account');
                    item = newCredential(vault, vaultKey(paths, refusal), payload, account, id);
                    if (mode !== undefined)
                        item.sign_count_mode = mode;
                }
                return {stdout: {ok: true, item_id: item.item_id, kind: item.kind}};
            });
        },

        update(args, ctx) {
            const shape = 'items update <item> [--json] < payload';
            const {positional} = parseWords(args, {flags: ['--json']});
            const [itemId] = expectCount(positional, 1, shape);
            const payload = readPayload(ctx, ['origin', 'username', 'password', 'totp', 'rp_id']);
            return inVault(ctx, (_state, vault, paths) => {
                const item = findItem(vault, itemId);
                if (item.kind === 'passkey') {
                    if (Object.keys(payload).some((k) => k !== 'rp_id'))
                        throw usageError('a passkey item only takes an rp_id');
                    if (payload.rp_id !== undefined) {
                        const rpId = payload.rp_id === '' ? null : payload.rp_id;
                        if (rpId !== null &&
                            (characterCount(rpId) > RP_ID_MAX_CHARACTERS || rpId.includes('\0')))
                            throw refusal(
                                `an rp_id has at most ${RP_ID_MAX_CHARACTERS} characters`);
                        if (rpId !== item.rp_id) {
                            item.rp_id = rpId;
                            item.version += 1;
                        }
                    }
                } else {
                    if (payload.rp_id !== undefined)
                        throw usageError('a credential item has no rp_id');
                    updateCredential(item, payload, vaultKey(paths, refusal));
                }
                return {stdout: {ok: true, item_id: item.item_id, version: item.version}};
            });
        },

        remove(args, ctx) {
            const shape = 'items remove <item> --confirm <item> [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: ['--confirm']});
            const [itemId] = expectCount(positional, 1, shape);
            if (opts['--confirm'] === undefined)
                throw usageError(`usage: vault ${shape}`);
            return inVault(ctx, (_state, vault) => {
                const item = findItem(vault, itemId);
                if (opts['--confirm'] !== itemId)
                    throw refusal(
                        `--confirm '${opts['--confirm']}' does not match item '${itemId}'`);
                deleteItem(vault, item);
                return {stdout: {ok: true, item_id: itemId, removed: true}};
            });
        },
    };

    const grants = {
        list(args, ctx) {
            const shape = 'grants list [--realm <id>] [--json]';
            const {positional, opts} = parseWords(args, {flags: ['--json'], options: ['--realm']});
            expectCount(positional, 0, shape);
            const realmId = opts['--realm'];
            if (realmId !== undefined && !isSafeRealmId(realmId))
                throw usageError(`'${realmId}' is not a realm identifier`);
            return inVault(
                ctx, (_state, vault) => ({
                         stdout: grantsDocument(
                             vault, realmId === undefined ? Object.keys(vault.grants) : [realmId]),
                     }));
        },

        set(args, ctx) {
            const shape = 'grants set <realm> --mode none|all|list [--items <id,id,...>] [--json]';
            const {positional, opts} =
                parseWords(args, {flags: ['--json'], options: ['--mode', '--items']});
            const [realmId] = expectCount(positional, 1, shape);
            const mode = opts['--mode'];
            if (!MODES.includes(mode))
                throw usageError(`usage: vault ${shape}`);
            if (mode !== 'list' && opts['--items'] !== undefined)
                throw usageError(`mode '${mode}' takes no --items`);
            const listed = opts['--items'] === undefined ? [] : opts['--items'].split(',');
            return inVault(ctx, (state, vault) => {
                existingRealm(state, realmId);
                for (const itemId of listed)
                    findItem(vault, itemId);
                setGrant(vault, realmId, {mode, items: listed});
                return {stdout: grantsDocument(vault, [realmId])};
            });
        },

        add(args, ctx) {
            const {positional} = parseWords(args, {flags: ['--json']});
            const [realmId, itemId] =
                expectCount(positional, 2, 'grants add <realm> <item> [--json]');
            return inVault(ctx, (state, vault) => {
                existingRealm(state, realmId);
                findItem(vault, itemId);
                grantItem(vault, realmId, itemId);
                return {stdout: grantsDocument(vault, [realmId])};
            });
        },

        // Revoking one item from a realm that sees all of them leaves it the list of the others.
        remove(args, ctx) {
            const {positional} = parseWords(args, {flags: ['--json']});
            const [realmId, itemId] =
                expectCount(positional, 2, 'grants remove <realm> <item> [--json]');
            return inVault(ctx, (state, vault) => {
                existingRealm(state, realmId);
                findItem(vault, itemId);
                revokeItem(vault, realmId, itemId);
                return {stdout: grantsDocument(vault, [realmId])};
            });
        },
    };

    // Each second word is one command of the tool's dispatch; its verb is the third word.
    const group = (name, verbs) => ({
        run(args, ctx) {
            const [verb, ...rest] = args;
            if (verb === undefined || !Object.hasOwn(verbs, verb)) {
                throw usageError(
                    `unknown command 'vault ${name} ${verb ?? ''}'`.trimEnd() +
                    `; one of ${Object.keys(verbs).join('|')}`);
            }
            return verbs[verb](rest, ctx);
        },
    });

    // The private reveal finds its credential exactly as the credential commands do; nothing is
    // unsealed under the lock, because a transaction may be replayed and its result dropped.
    const reveal = privateReveal({
        lookUp: (paths, request) => inVault(
            {paths},
            (state, vault) => {
                const opts = {
                    '--realm': request.realmId,
                    '--realm-created-at': request.createdAt,
                    '--account': request.account,
                };
                const item =
                    visibleCredential(state, vault, opts, 'vault-private-reveal < request');
                if (item.password === null)
                    throw refusal(`credential '${item.account}' has no password`);
                return {sealed: item.password, fault: takeRevealFault(state)};
            }),
        usageError,
        refusal,
    });

    return {
        commands: {
            credentials: group('credentials', credentials),
            passkeys: group('passkeys', passkeys),
            items: group('items', items),
            grants: group('grants', grants),
        },
        scripted: true,
        // Registered by the tool as the one-word command and as part of the dev family.
        privateReveal: reveal.command,
        devCommands: reveal.devCommands,
    };
}

// ---------------------------------------------------------------------------------------------
// The private reveal
//
// `vault-private-reveal`, one word: what to reveal travels in the request, never in argv. The
// launcher hands over six descriptors:
//
//   0  the request: "QBR1", 0x02, the byte lengths of realm id, account and creation stamp as
//      big-endian 16-bit numbers, those three strings in that order, then 32 capability bytes
//   1, 2  the null device
//   3  we write the password here (1 to 12,288 bytes), then close it
//   4  we write the 32 capability bytes back here (the echo)
//   5  the launcher answers "KVSPNWUM-BOH-9" and closes it, only once the echo matched
//
// The password goes to descriptor 3 only after that acknowledgement, so nothing but the process
// that sent the request ever receives it. It never reaches stdout, stderr, a message or the
// command record (which says only that stdin was a pipe). A malformed request exits 2, an
// unknown realm, stale stamp, unknown account or credential without a password exits 1, both
// before anything is echoed.
//
// `dev reveal-fault <kind> [count]` makes the next reveals misbehave, one way each, for the
// launcher's tests: short-echo (31 bytes, then descriptor 4 closed), wrong-echo (one byte
// changed), no-echo (never echoes, keeps descriptor 4 open), no-ack-wait (closes descriptor 5
// unread and writes the password at once), oversized (12,289 bytes), exit-1 (exits 1 after a
// proper exchange) and keep-open (writes the password but never closes descriptor 3).

const REVEAL_MAGIC = Buffer.from('QBR1', 'ascii');
const REVEAL_VERSION = 0x02;
const REVEAL_HEADER_BYTES = 11;
const REVEAL_CAPABILITY_BYTES = 32;
const REVEAL_REQUEST_MAX_BYTES = 16384;
const REVEAL_ACK = Buffer.from('KVSPNWUM-BOH-9', 'ascii');
const REVEAL_FD = {
    secret: 3,
    echo: 4,
    ack: 5
};
const REVEAL_FAULTS =
    ['short-echo', 'wrong-echo', 'no-echo', 'no-ack-wait', 'oversized', 'exit-1', 'keep-open'];

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Writes all of `bytes`; a descriptor handed over by the launcher may be non-blocking. A reader
// that has gone (EPIPE) ends the command like any other error.
function writeFully(fd, bytes) {
    for (let off = 0; off < bytes.length;) {
        try {
            off += fs.writeSync(fd, bytes, off, bytes.length - off);
        } catch (e) {
            if (e.code !== 'EAGAIN')
                throw e;
            pause(2);
        }
    }
}

// Everything until end of file, but never more than `limit` bytes (then null).
function readUpTo(fd, limit) {
    const chunks = [];
    let total = 0;
    const buf = Buffer.alloc(256);
    for (;;) {
        let n;
        try {
            n = fs.readSync(fd, buf, 0, buf.length, null);
        } catch (e) {
            if (e.code === 'EAGAIN') {
                pause(2);
                continue;
            }
            if (e.code === 'EOF')
                break;
            throw e;
        }
        if (n === 0)
            break;
        total += n;
        if (total > limit)
            return null;
        chunks.push(Buffer.from(buf.subarray(0, n)));
    }
    return Buffer.concat(chunks);
}

// The request's fields, or a usage error that quotes none of its bytes.
export function parseRevealRequest(bytes, usageError = (m) => new Error(m)) {
    const malformed = (why) => usageError(`malformed private reveal request: ${why}`);
    if (bytes.length > REVEAL_REQUEST_MAX_BYTES)
        throw malformed('too long');
    if (bytes.length < REVEAL_HEADER_BYTES || !bytes.subarray(0, 4).equals(REVEAL_MAGIC) ||
        bytes[4] !== REVEAL_VERSION)
        throw malformed('not a version 2 request');
    const lengths = [bytes.readUInt16BE(5), bytes.readUInt16BE(7), bytes.readUInt16BE(9)];
    const total = REVEAL_HEADER_BYTES + lengths[0] + lengths[1] + lengths[2];
    if (bytes.length !== total + REVEAL_CAPABILITY_BYTES)
        throw malformed('the lengths do not add up');
    const utf8 = new TextDecoder('utf-8', {fatal: true});
    const fields = [];
    let at = REVEAL_HEADER_BYTES;
    for (const length of lengths) {
        try {
            fields.push(utf8.decode(bytes.subarray(at, at + length)));
        } catch {
            throw malformed('a field is not UTF-8');
        }
        at += length;
    }
    const [realmId, account, createdAt] = fields;
    if (!isSafeRealmId(realmId) || !CREDENTIAL_ACCOUNT.test(account) ||
        utf8Bytes(account) > ACCOUNT_MAX_BYTES || createdAt === '')
        throw malformed('a realm id, account or stamp the vault never takes');
    return {realmId, account, createdAt, capability: Buffer.from(bytes.subarray(at))};
}

// Takes one reveal fault armed by `dev reveal-fault`, if any.
function takeRevealFault(state) {
    const at = state.faults.findIndex((f) => f.kind === 'reveal');
    if (at < 0)
        return null;
    const fault = state.faults[at];
    fault.remaining -= 1;
    if (fault.remaining <= 0)
        state.faults.splice(at, 1);
    return fault.fault;
}

// The command and its `dev` switch; `lookUp(paths, request)` gives the sealed password of the
// credential the request names and the armed fault, or throws the refusal.
function privateReveal({lookUp, usageError, refusal}) {
    // Echo, acknowledgement, password: the order that keeps the password from anyone but the
    // requester. Every buffer that held the capability or the password is wiped on the way out.
    function exchange(paths, request, sealed, fault) {
        let password = null;
        const echo = request.capability;
        try {
            if (fault === 'no-echo') {
                pause(120000);  // the launcher gives up and stops us
                throw refusal('no echo');
            }
            if (fault === 'no-ack-wait')
                fs.closeSync(REVEAL_FD.ack);
            if (fault === 'wrong-echo')
                echo[7] ^= 0x01;
            writeFully(REVEAL_FD.echo, fault === 'short-echo' ? echo.subarray(0, 31) : echo);
            fs.closeSync(REVEAL_FD.echo);
            if (fault !== 'no-ack-wait') {
                const ack = readUpTo(REVEAL_FD.ack, 64);
                if (ack === null || !ack.equals(REVEAL_ACK))
                    throw refusal('the launcher did not acknowledge the echo');
            }
            password = unsealSecret(paths, sealed);
            if (fault === 'oversized') {
                const padded = Buffer.alloc(PASSWORD_MAX_BYTES + 1, 0x2a);
                password.copy(padded);
                password.fill(0);
                password = padded;
            }
            writeFully(REVEAL_FD.secret, password);
            if (fault === 'keep-open') {
                pause(120000);
                throw refusal('descriptor 3 left open');
            }
            fs.closeSync(REVEAL_FD.secret);
            return {status: fault === 'exit-1' ? 1 : 0};
        } finally {
            echo.fill(0);
            password?.fill(0);
        }
    }

    const command = {
        readsStdin: true,
        scripted: false,
        run(args, ctx) {
            if (args.length !== 0)
                throw usageError(
                    'usage: vault-private-reveal < request (what to reveal never goes in argv)');
            const bytes = ctx.stdin();
            let request;
            try {
                request = parseRevealRequest(bytes, usageError);
            } finally {
                bytes.fill(0);
            }
            try {
                const {sealed, fault} = lookUp(ctx.paths, request);
                return exchange(ctx.paths, request, sealed, fault);
            } finally {
                request.capability.fill(0);
            }
        },
    };

    const devCommands = {
        'reveal-fault': {
            usesState: true,
            run(args, {state}) {
                const shape = `dev reveal-fault ${REVEAL_FAULTS.join('|')} [count]`;
                const [fault, count = '1', ...rest] = args;
                if (!REVEAL_FAULTS.includes(fault) || rest.length > 0 || !/^\d+$/.test(count))
                    throw usageError(`usage: ${shape}`);
                state.faults = state.faults.filter((f) => f.kind !== 'reveal');
                const armed = {kind: 'reveal', fault, remaining: Number(count)};
                if (armed.remaining > 0)
                    state.faults.push(armed);
                return {stdout: {ok: true, armed}};
            },
        },
    };

    return {command, devCommands};
}
