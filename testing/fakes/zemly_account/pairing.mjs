// Pairing a computer with the account: the website's "/connect" page, which the user allows (or
// declines) in the browser, and the token route that exchanges the code for the account key.
//
// Script members:
//   connect: "allow" (default) or "decline": where "/connect" sends the browser back to
//   key: the account key the token route hands out (default "zemly_ak_fake-key-1")
//   token: {status, body} answered by the token route instead of the key (e.g. a refusal), or
//          {redirect: url} for a 302; with padBytes, the body gets a member "pad" of that many bytes
//   tokenDelayMs: how long the token route waits before it answers

import { createHash, randomBytes } from 'node:crypto';

const json = (response, status, body) =>
  response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));

function challengeOf(verifier) {
  return createHash('sha256').update(verifier).digest('base64url');
}

export function pairingRoutes(script) {
  const codes = new Map(); // code -> {challenge, redirect}

  return async (seen, response) => {
    const query = new Map(seen.query);
    if (seen.method === 'GET' && seen.path === '/connect') {
      const redirect = new URL(query.get('redirect_uri'));
      redirect.searchParams.set('state', query.get('state'));
      if (script.connect === 'decline') {
        redirect.searchParams.set('error', 'access_denied');
      } else {
        const code = randomBytes(12).toString('hex');
        codes.set(code, { challenge: query.get('code_challenge'), redirect: query.get('redirect_uri') });
        redirect.searchParams.set('code', code);
      }
      response.writeHead(302, { location: redirect.toString() }).end();
      return true;
    }
    if (seen.method === 'POST' && seen.path === '/api/connect/token') {
      if (script.tokenDelayMs) await new Promise((done) => setTimeout(done, script.tokenDelayMs));
      if (script.token?.redirect) {
        response.writeHead(302, { location: script.token.redirect }).end();
        return true;
      }
      if (script.token) {
        const { status, body, padBytes } = script.token;
        json(response, status, padBytes ? { ...body, pad: 'p'.repeat(padBytes) } : body);
        return true;
      }
      const form = new Map(seen.form);
      const grant = codes.get(form.get('code'));
      codes.delete(form.get('code'));
      const fits =
        grant &&
        form.get('client_id') === 'zemly' &&
        form.get('grant_type') === 'authorization_code' &&
        form.get('redirect_uri') === grant.redirect &&
        challengeOf(form.get('code_verifier') ?? '') === grant.challenge;
      if (!fits) {
        json(response, 400, { error: 'invalid_grant', error_description: 'the code is not valid' });
        return true;
      }
      json(response, 200, { access_token: script.key ?? 'zemly_ak_fake-key-1', token_type: 'Bearer' });
      return true;
    }
    return false;
  };
}
