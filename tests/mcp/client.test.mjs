// textpeek --mcp driven by the official TypeScript SDK's Client over its
// stdio transport, as an agent's host drives it. The SDK checks every
// result's structuredContent against the tool's outputSchema.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.TEXTPEEK_BINARY ?? path.resolve('../../build/textpeek');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'textpeek-mcp-'));
let client;
let fifoWriter;

const deepLines = 300000;
const deepLine = (n) => `line ${n} of the deep file, with some text after it\n`;

function write(name, content) {
  fs.writeFileSync(path.join(folder, name), content);
  return name;
}

before(async () => {
  let deep = '';
  for (let n = 1; n <= deepLines; n++) deep += deepLine(n);
  write('deep.txt', deep);
  write('invalid.txt', Buffer.from([0x6f, 0x6b, 0x20, 0xe2, 0x82, 0x41, 0x20, 0xff, 0x20, 0xf0, 0x9f, 0x98, 0x80, 0x0a,
                                   0xed, 0xa0, 0x80, 0x0a, 0xe2, 0x82]));
  write('long.txt', 'first\n' + 'é'.repeat(5000) + 'needle' + 'x'.repeat(3000) + '\nlast\n');
  write('sections.txt', 'intro\n[alpha]\na = 1\n[beta]\nb = 2\n');
  write('medium.txt', deep.slice(0, deep.indexOf(deepLine(41))));
  fs.mkdirSync(path.join(folder, 'sub'));
  write('sub/.hidden', 'h');
  write('sub/B', 'bb');
  write('sub/a', 'a');
  fs.symlinkSync('a', path.join(folder, 'sub', 'link'));
  execFileSync('mkfifo', [path.join(folder, 'fifo')]);
  // A writer that sends nothing: a search over the FIFO waits until cancelled.
  fifoWriter = fs.openSync(path.join(folder, 'fifo'), 'r+');

  client = new Client({ name: 'textpeek-test', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: binary, args: ['--mcp'], cwd: folder, stderr: 'inherit' });
  await client.connect(transport);
  // Listing the tools makes the client check each result against its outputSchema.
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(),
                   ['file_info', 'find_text', 'list_directory', 'read_lines', 'read_section']);
});

after(async () => {
  await client?.close();
  if (fifoWriter !== undefined) fs.closeSync(fifoWriter);
  fs.rmSync(folder, { recursive: true, force: true });
});

const call = (name, args, options) => client.callTool({ name, arguments: args }, undefined, options);
const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

test('the server says who it is', () => {
  assert.equal(client.getServerVersion().name, 'textpeek');
  assert.deepEqual(client.getServerCapabilities().tools, {});
});

test('read_lines gives exact lines deep in a file', async () => {
  const result = await call('read_lines', { path: 'deep.txt', start: 250000, count: 3 });
  assert.equal(text(result), deepLine(250000) + deepLine(250001) + deepLine(250002));
  assert.deepEqual(result.structuredContent,
                   { start: 250000, lines: 3, bytes: Buffer.byteLength(text(result)), next: 250003, cut: false,
                     replaced: 0, max_bytes: 65536 });
  // Again, from the index, and the last lines, where next is null.
  const last = await call('read_lines', { path: 'deep.txt', start: deepLines - 1 });
  assert.equal(text(last), deepLine(deepLines - 1) + deepLine(deepLines));
  assert.equal(last.structuredContent.next, null);
  const past = await call('read_lines', { path: 'deep.txt', start: deepLines + 5 });
  assert.equal(past.structuredContent.lines, 0);
  assert.equal(past.structuredContent.next, null);
});

test('a cut answer goes on through next until the whole file has been given', async () => {
  const whole = fs.readFileSync(path.join(folder, 'medium.txt'), 'utf8');
  let given = '';
  let start = 1;
  let calls = 0;
  while (start !== null) {
    // Below the least bound: raised to 64 bytes, one line of about 50 at a time.
    const result = await call('read_lines', { path: 'medium.txt', start, max_bytes: 10 });
    assert.equal(result.structuredContent.max_bytes, 64);
    given += text(result);
    start = result.structuredContent.next;
    calls++;
  }
  assert.equal(given, whole);
  assert.equal(calls, 40);
  // With a bound below a line, each call gives what fits whole.
  const cut = await call('read_lines', { path: 'long.txt', start: 2, max_bytes: 100 });
  assert.equal(cut.structuredContent.cut, true);
  assert.equal(cut.structuredContent.next, 3);
  assert.equal(text(cut), 'é'.repeat(50));
  const after = await call('read_lines', { path: 'long.txt', start: cut.structuredContent.next });
  assert.equal(text(after), 'last\n');
});

test('bytes that are not UTF-8 read as TextDecoder reads them', async () => {
  const bytes = fs.readFileSync(path.join(folder, 'invalid.txt'));
  const decoded = new TextDecoder().decode(bytes);
  const result = await call('read_lines', { path: 'invalid.txt' });
  assert.equal(text(result), decoded);
  assert.equal(result.structuredContent.replaced, [...decoded].filter((c) => c === '\uFFFD').length);
  assert.equal(result.structuredContent.bytes, Buffer.byteLength(decoded));
});

test('find_text gives line, column and text, and null when nothing is found', async () => {
  const found = await call('find_text', { path: 'deep.txt', text: 'line 123456 ', max_matches: 2 });
  assert.deepEqual(found.structuredContent.matches,
                   [{ line: 123456, column: 1, text: deepLine(123456).trimEnd(), cut: false }]);
  assert.equal(found.structuredContent.next, null);
  assert.equal(text(found), `123456:1: ${deepLine(123456)}`);
  const none = await call('find_text', { path: 'deep.txt', text: 'no such words' });
  assert.deepEqual(none.structuredContent.matches, []);
  assert.equal(none.structuredContent.next, null);
  const window = await call('find_text', { path: 'long.txt', text: 'needle' });
  const [match] = window.structuredContent.matches;
  assert.equal(match.line, 2);
  assert.equal(match.column, 10001);  // 5000 two-byte characters before it
  assert.equal(match.cut, true);
  assert.ok(match.text.includes('needle'));
  assert.ok(Buffer.byteLength(match.text) <= 1024);
  const more = await call('find_text', { path: 'deep.txt', text: 'deep', max_matches: 3, start: 7 });
  assert.deepEqual(more.structuredContent.matches.map((m) => m.line), [7, 8, 9]);
  assert.equal(more.structuredContent.next, 10);
});

test('read_section gives the lines from one text to the next', async () => {
  const result = await call('read_section', { path: 'sections.txt', start_text: '[alpha]', end_text: '[' });
  assert.equal(text(result), '[alpha]\na = 1\n[beta]\n');
  assert.deepEqual(result.structuredContent,
                   { found: true, first: 2, last: 4, end: 4, next: null, lines: 3, bytes: 21, cut: false,
                     replaced: 0, max_bytes: 65536 });
  const missing = await call('read_section', { path: 'sections.txt', start_text: '[gamma]' });
  assert.equal(missing.structuredContent.found, false);
  assert.equal(missing.structuredContent.first, null);
});

test('list_directory and file_info tell what is there', async () => {
  const listing = await call('list_directory', { path: 'sub' });
  assert.deepEqual(listing.structuredContent.entries.map((e) => [e.name, e.type, e.size]),
                   [['.hidden', 'file', 1], ['B', 'file', 2], ['a', 'file', 1], ['link', 'symlink', 1]]);
  assert.equal(listing.structuredContent.truncated, false);
  assert.match(listing.structuredContent.entries[0].modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const info = await call('file_info', { path: 'deep.txt' });
  assert.equal(info.structuredContent.lines, deepLines);
  assert.equal(info.structuredContent.binary, false);
  assert.equal(info.structuredContent.type, 'file');
  const folderInfo = await call('file_info', { path: 'sub' });
  assert.equal(folderInfo.structuredContent.type, 'directory');
  assert.equal(folderInfo.structuredContent.lines, null);
  const fifoInfo = await call('file_info', { path: 'fifo' });
  assert.equal(fifoInfo.structuredContent.type, 'other');
});

test('errors are tool results that say what is wrong', async () => {
  const cases = [
    ['read_lines', { path: 'nothing.txt' }, 'no such file: nothing.txt'],
    ['read_lines', { path: 'sub' }, 'sub is a folder'],
    ['read_lines', { path: 'deep.txt', start: 0 }, 'start must be 1 or more'],
    ['find_text', { path: 'deep.txt', text: 'a\nb' }, 'text must not hold a line feed'],
    ['list_directory', { path: 'deep.txt' }, 'deep.txt is not a folder'],
  ];
  for (const [name, args, sentence] of cases) {
    const result = await call(name, args);
    assert.equal(result.isError, true, sentence);
    assert.equal(text(result), sentence);
  }
  await assert.rejects(call('no_such_tool', {}), /Unknown tool/);
});

test('a search over a FIFO is cancelled, and the server still answers', async () => {
  const controller = new AbortController();
  const search = call('find_text', { path: 'fifo', text: 'never' }, { signal: controller.signal, timeout: 60000 });
  // Answered while the search waits on the FIFO.
  await client.ping();
  controller.abort('test');
  await assert.rejects(search);
  await client.ping();
  const after = await call('read_lines', { path: 'sections.txt', count: 1 });
  assert.equal(text(after), 'intro\n');
});

test('a large answer comes whole', async () => {
  const result = await call('read_lines', { path: 'deep.txt', start: 1000, max_bytes: 1 << 20 });
  const lines = result.structuredContent.lines;
  let want = '';
  for (let n = 1000; n < 1000 + lines; n++) want += deepLine(n);
  const digest = (s) => createHash('sha256').update(s).digest('hex');
  assert.equal(digest(text(result)), digest(want));
  assert.ok(result.structuredContent.bytes <= 1 << 20);
  assert.ok(result.structuredContent.bytes > (1 << 20) - 100);
});

// Without the SDK: the bare process, through real pipes.
function bareServer() {
  return spawn(binary, ['--mcp'], { cwd: folder, stdio: ['pipe', 'pipe', 'inherit'] });
}
const exited = (child) => new Promise((resolve) => child.on('exit', (code) => resolve(code)));
const searchOfZeros = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call',
                                       params: { name: 'find_text', arguments: { path: '/dev/zero', text: 'x' } } });

test('a reader that goes away ends a search that writes nothing, with status 3', async () => {
  const child = bareServer();
  child.stdin.write(searchOfZeros + '\n');  // stdin stays open: only the reader's going can end it
  await new Promise((resolve) => setTimeout(resolve, 300));
  child.stdout.destroy();
  assert.equal(await exited(child), 3);
});

test('at the end of input a search of an endless device is dropped and the run ends with 0', async () => {
  const child = bareServer();
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  const ping = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' });
  child.stdin.end(ping + '\n' + searchOfZeros + '\n');
  assert.equal(await exited(child), 0);
  assert.equal(output, '{"jsonrpc":"2.0","id":2,"result":{}}\n');
});

test('under --root a path outside reads as a missing file', async () => {
  const confined = new Client({ name: 'textpeek-test', version: '1.0.0' });
  await confined.connect(new StdioClientTransport({ command: binary, args: ['--mcp', '--root', path.join(folder, 'sub')],
                                                    cwd: folder, stderr: 'inherit' }));
  try {
    await confined.listTools();
    const inside = await confined.callTool({ name: 'read_lines', arguments: { path: 'B' } });
    assert.equal(text(inside), 'bb');
    for (const outside of ['../deep.txt', path.join(folder, 'deep.txt'), '/etc/passwd']) {
      const result = await confined.callTool({ name: 'read_lines', arguments: { path: outside } });
      assert.equal(result.isError, true, outside);
      assert.equal(text(result), `no such file: ${outside}`);
    }
    const up = await confined.callTool({ name: 'list_directory', arguments: { path: '..' } });
    assert.equal(text(up), 'no such file: ..');
  } finally {
    await confined.close();
  }
});
