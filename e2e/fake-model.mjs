// A chat-completions service on 127.0.0.1 for the workbench's browser tests:
// each request takes the next queued answer (the last one repeats).
import { createServer } from 'node:http';

export async function startFakeModel() {
  const answers = [];
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ url: req.url, headers: req.headers, body });
      const content = answers.length > 1 ? answers.shift() : answers[0] ?? '';
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    queue: (...contents) => answers.push(...contents),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
