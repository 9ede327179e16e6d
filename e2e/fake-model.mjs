// A chat-completions service on 127.0.0.1 for the workbench's browser tests:
// each request takes the next queued answer (the last one repeats). Held, it
// answers nothing until released.
import { createServer } from 'node:http';

export async function startFakeModel() {
  const answers = [];
  const requests = [];
  let held = null;  // answers waiting for release, while held
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ url: req.url, headers: req.headers, body });
      const content = answers.length > 1 ? answers.shift() : answers[0] ?? '';
      const answer = () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }));
      };
      if (held) held.push(answer); else answer();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    queue: (...contents) => answers.push(...contents),
    hold: () => { held = held ?? []; },
    release: () => { const waiting = held ?? []; held = null; for (const answer of waiting) answer(); },
    close: () => {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
