// A world with peers that its page steers: the world peer program (tests/peers/world_peers.cpp: EMIS Web
// on its pipe, network scanners) on control port 4701, and optionally a peer of node. After the run, the
// peers' last state and every log that the world collected are read, before the world is cleared.
import fs from 'node:fs';
import path from 'node:path';
import { root, runWorld, windows, wineProfile } from './shell_world.mjs';

const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', windows ? 'windows' : 'linux');
export const peersBinary = path.join(build, 'peers', `zorvi_world_peers${windows ? '.exe' : ''}`);

// What a page script uses to steer the peers: `await peer('emis', { push: '999...' })`, `await peer('emis')`.
export const peerCalls = `
  const peer = (what, body) => fetch('http://127.0.0.1:4701/' + what, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test, ms = 20000) => {
    for (const started = Date.now(); Date.now() - started < ms; await sleep(100)) if (await test()) return true;
    throw new Error('no ' + what + ' within ' + ms + ' ms');
  };`;

// Every file below `folder` whose name ends in .log, with its text. Walked by hand: Debian's Node 18 fails a
// recursive readdir on the program's socket beside the logs.
function logsBelow(folder, below = '') {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(path.join(folder, below), { withFileTypes: true }).flatMap((entry) => {
    const name = path.join(below, entry.name);
    if (entry.isDirectory()) return logsBelow(folder, name);
    return entry.isFile() && name.endsWith('.log') ? [{ name, text: fs.readFileSync(path.join(folder, name), 'utf8') }] : [];
  });
}

// runWorld with `peers` ("--emis --scanners") and `nodePeer` (a script of tests/e2e/lib), through the
// launcher with `throughLauncher`; the result also holds `state` (the peers' last state), `logs` (Zorvi's
// output, its own logs and the browser relay's), and the requests the node peer recorded: `itk` when it
// writes itk.jsonl, `requests` when it writes peers.jsonl.
export async function runPeerWorld(t, pages, { peers = '', nodePeer, args = ['--mode', 'test'], env = {}, twain = false, throughLauncher = false }, until, limit) {
  const extra = { ...env, WORLD_PEER_PROGRAM_BINARY: peersBinary };
  if (peers) extra.WORLD_PEER_PROGRAM = peers;
  if (nodePeer) extra.WORLD_PEERS = path.join(root, 'tests/e2e/lib', nodePeer);
  const run = await runWorld(t, pages, args, until, limit, extra, { twain, throughLauncher });
  const read = (name) => (fs.existsSync(path.join(run.world, name)) ? fs.readFileSync(path.join(run.world, name), 'utf8') : '');
  const local = windows ? path.join(wineProfile().local, 'Zorvi') : path.join(run.world, 'local');
  run.logs = [{ name: 'zorvi.log', text: run.log }, { name: 'relay.log', text: read('relay.log') }, ...logsBelow(local)];
  run.state = read('peers.json') ? JSON.parse(read('peers.json')) : {};
  run.peersLog = read('peer-program.log') + read('peers.log');
  const lines = (name) => read(name).split('\n').filter(Boolean).map((l) => JSON.parse(l));
  run.itk = lines('itk.jsonl');
  run.requests = lines('peers.jsonl');
  return run;
}

// The logs that hold any of `secrets` (NHS numbers, names), as "log: secret".
export function leaks(run, secrets) {
  return run.logs.flatMap(({ name, text }) => secrets.filter((s) => text.includes(s)).map((s) => `${name}: ${s}`));
}
