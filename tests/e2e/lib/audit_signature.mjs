// The independent judge of an audit-log request's signature: what botocore's SigV4 signer makes of the
// request as the peer received it (a record of channel_peers.mjs), given the credentials the page sent.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const script = `
import base64, hashlib, json, sys
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
r = json.load(sys.stdin)
h = {k.lower(): v for k, v in r['headers']}
body = base64.b64decode(r['body'])
headers = {'Content-Type': h['content-type'], 'host': h['host'], 'X-Amz-Date': h['x-amz-date'],
           'X-Amz-Security-Token': h['x-amz-security-token'], 'X-Amz-Content-SHA256': hashlib.sha256(body).hexdigest()}
request = AWSRequest(method=r['method'], url='https://' + h['host'] + r['target'], data=body, headers=headers)
request.context['timestamp'] = h['x-amz-date']
c = r['credentials']
auth = SigV4Auth(Credentials(c['accessKeyId'], c['secretAccessKey'], c['sessionToken']), 'es', 'eu-west-2')
canonical = auth.canonical_request(request)
print(json.dumps({'signature': auth.signature(auth.string_to_sign(request, canonical), request),
                  'signed': auth.signed_headers(auth.headers_to_sign(request)),
                  'payload': headers['X-Amz-Content-SHA256']}))`;

// The signature and the signed header names that botocore computes for `request`, and the payload digest.
export function botocoreSignature(request, credentials) {
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  return JSON.parse(execFileSync(python, ['-c', script], { input: JSON.stringify({ ...request, credentials }), encoding: 'utf8' }));
}

// The Authorization header that a request signed as botocore signs it carries.
export function expectedAuthorization(request, credentials) {
  const header = (name) => request.headers.find(([n]) => n.toLowerCase() === name)?.[1];
  const judged = botocoreSignature(request, credentials);
  return {
    judged,
    authorization:
      `AWS4-HMAC-SHA256 Credential=${credentials.accessKeyId}/${header('x-amz-date').slice(0, 8)}/eu-west-2/es/aws4_request, ` +
      `SignedHeaders=${judged.signed}, Signature=${judged.signature}`,
  };
}
