// A chat-completions service on 127.0.0.1 for the workbench's browser tests:
// each chat request takes the next queued answer (the last one repeats). GET
// /v1/models lists `models` when given, and answers 404 otherwise. Every
// request is recorded. Held, it answers nothing until released.
import { createServer } from 'node:http';

export async function startFakeModel({ models } = {}) {
  const answers = [];
  const requests = [];
  let held = null;  // answers waiting for release, while held
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.writeHead(models ? 200 : 404, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(models ? { object: 'list', data: models.map((id) => ({ id, object: 'model' })) }
          : { error: { message: 'no model list' } }));
        return;
      }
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
