// EMIS Web's ITK service on the test address (127.0.0.1, port 80, path /ITK) and, once a request asks
// for it, the EMIS client that listens on port 8093 of the workstation. The page chooses each answer by
// the case it names in its request body, `<case>NAME</case>`, and every request is appended to
// WORLD/itk.jsonl with its headers. A proxy on port 3128 records what reaches it there too and refuses it.
// Started inside the world's private network: node itk_peer.mjs WORLD; WORLD/peers.ready appears once
// both listen.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const world = process.argv[2];
const soap = (inner) => `<?xml version="1.0" encoding="utf-8"?><soap:Envelope><soap:Body>${inner}</soap:Body></soap:Envelope>`;
const payload = (inner) => soap(`<q1:DistributionEnvelope><q1:payloads><q1:payload>${inner}</q1:payload></q1:payloads></q1:DistributionEnvelope>`);
const itkError = (text) =>
  soap(`<itk:DistributionEnvelope><itk:payloads><itk:payload><itk:InfrastructureResponse><itk:errors><itk:errorInfo><itk:ErrorText>${text}</itk:ErrorText></itk:errorInfo></itk:errors></itk:InfrastructureResponse></itk:payload></itk:payloads></itk:DistributionEnvelope>`);

// Invented patients, with NHS numbers from the range kept for testing.
export const record = `<MedicalRecord>
<Registration><NhsNumber>9991230009</NhsNumber><FirstNames>Ada</FirstNames><FamilyName>Brookfield</FamilyName>
<DateOfBirth>12/04/1951</DateOfBirth><Sex>F</Sex><Address><PostCode>ZZ9 4QX</PostCode></Address></Registration>
<IssueList><Issue><Drug><PreparationID><Term>Salbutamol inhaler</Term></PreparationID></Drug><AssignedDate>01/02/2020</AssignedDate><Status>C</Status></Issue></IssueList>
<EventList><Event><EventType>11</EventType><AssignedDate>02/02/2002</AssignedDate><Code><Term>Penicillin</Term><Scheme>SNOMED</Scheme><Value>91936005</Value><MapCode/></Code></Event></EventList>
<ConsultationList><Consultation><ElementList><ConsultationElement><Event><AssignedDate>01/01/2010</AssignedDate><Code><Term>Asthma</Term><Scheme>SNOMED</Scheme><Value>195967001</Value><MapCode/></Code><GUID>g1</GUID><Problem><Significance>1</Significance></Problem></Event></ConsultationElement></ElementList></Consultation></ConsultationList>
</MedicalRecord>`;
const patients = `<PatientMatches><PatientList>
<Patient><NhsNumber>9992340002</NhsNumber><FirstNames>Tomas</FirstNames><FamilyName>Okonkwo</FamilyName><DateOfBirth>14/03/1988</DateOfBirth><Sex>M</Sex></Patient>
<Patient><NhsNumber>9993450006</NhsNumber><FirstNames>Zoe</FirstNames><FamilyName>Hartigan</FamilyName><DateOfBirth>02/11/1972</DateOfBirth><Sex>F</Sex></Patient>
</PatientList></PatientMatches>`;

// Each case: [status, body] or a function of (request, response) that answers itself.
const cases = {
  echo: (request, response, body) => response.writeHead(200, { 'Content-Type': 'text/xml' }).end(`<echo>${body}</echo>`),
  record: [200, payload(record)],
  patients: [200, payload(patients)],
  nomatch: [200, soap('<itk:SimpleMessageResponse>No match</itk:SimpleMessageResponse>')],
  unknownnhs: [200, itkError('The NHS Number could not be found')],
  notpartner: [200, itkError('Error -600: partner not allowed')],
  badusername: [200, itkError('Error -171: unknown user')],
  unreachable: [500, soap('<soap:Fault><faultstring>Server Not Reachable</faultstring></soap:Fault>')],
  reviewfault: [200, soap('<soap:Fault><faultstring>Review refused</faultstring></soap:Fault>')],
  reviewed: [200, soap('<ReviewAdded/>')],
  badgateway: [502, ''],
  empty: [204, ''],
  notxml: [500, 'plain words'],
  stall: () => {},
  reset: (request) => request.socket.resetAndDestroy(),
};

let local = null;
function openLocal() {
  if (local) return;
  local = http.createServer((request, response) => answer(request, response, 'local')).listen(8093, '127.0.0.1');
}

function answer(request, response, endpoint) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    const name = /<case>([a-z-]+)<\/case>/.exec(body)?.[1] ?? '';
    fs.appendFileSync(path.join(world, 'itk.jsonl'), JSON.stringify({ endpoint, method: request.method, url: request.url, headers: request.headers, case: name }) + '\n');
    if (name === 'open-local') {
      openLocal();
      return response.writeHead(200).end('<opened/>');
    }
    const script = cases[name];
    if (typeof script === 'function') return script(request, response, body);
    const [status, text] = script ?? [400, 'unknown case'];
    response.writeHead(status, { 'Content-Type': 'text/xml; charset=utf-8', 'Content-Length': Buffer.byteLength(text) }).end(text);
  });
}

const listening = (server, port) => new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
const itk = http.createServer((request, response) => answer(request, response, 'itk'));
const proxy = http.createServer((request, response) => {
  fs.appendFileSync(path.join(world, 'itk.jsonl'), JSON.stringify({ endpoint: 'proxy', method: request.method, url: request.url, headers: request.headers }) + '\n');
  response.writeHead(502).end();
});
await Promise.all([listening(itk, 80), listening(proxy, 3128)]);
fs.writeFileSync(path.join(world, 'peers.ready'), '');
