// Runs the batch state machine's definition locally with the aws-local-stepfunctions interpreter,
// the function's task bound to a running bootstrap on its local invoke endpoint.
//
// Standard input: one JSON job
//   {"definition": {...}, "input": {...}, "items": [...], "invokeUrl": "http://127.0.0.1:P/...",
//    "throttleFirst": [image URL, ...]}
// Standard output: one JSON report
//   {"status": "SUCCEEDED" | "FAILED", "output" | "error" + "cause", "reader": {...},
//    "writer": {...}, "records": [...], "invocations": [...], "maxInFlight": n}
//
// The interpreter runs Map states inline only: it has no ItemReader, ResultWriter or
// ToleratedFailurePercentage, and the first failed item fails its whole Map. So the Distributed
// Map state itself is played here, around the interpreter, the way Step Functions runs one:
// its ItemReader's parameters are resolved against the state's input (and reported), but the
// items are the manifest's, read from S3 by the caller and passed in `items`; each item goes
// through the ItemSelector (run by the interpreter, with $$.Map.Item in the context object) into
// a child execution of the ItemProcessor (run by the interpreter), at most MaxConcurrency(Path)
// at once; each child's end becomes a record shaped as the ResultWriter's (Status, Input, Output
// or Error and Cause); the failed share is held to ToleratedFailurePercentage once all items
// have run (Step Functions stops starting items as soon as it is passed); the ResultWriter's
// parameters are resolved and reported, and the records are handed back instead of written.
// Everything else (the states before the Map, the child's Task, Retry, Choice and Pass states)
// is the interpreter's.
import http from 'node:http';

import { StateMachine } from 'aws-local-stepfunctions';

// Node.js before 22 lacks Promise.withResolvers (ES2024), which the interpreter's Task state
// uses for its timeout.
if (!Promise.withResolvers) {
  Promise.withResolvers = () => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
}

const MAP_STATE = 'Pictures';
const INVOKE_STATE = 'Invoke';

let text = '';
for await (const chunk of process.stdin) text += chunk;
const job = JSON.parse(text);

// A Task state without a local handler would call the real Lambda service through the AWS SDK;
// every Task of every machine run here must have one.
function checkAllTasksBound(definition, handlers) {
  for (const [name, state] of Object.entries(definition.States)) {
    if (state.Type === 'Task' && !(name in handlers)) {
      throw new Error(`Task state "${name}" has no local handler`);
    }
    if (state.Type === 'Map') checkAllTasksBound(state.ItemProcessor ?? state.Iterator, handlers);
  }
}

// Evaluates a payload template (Parameters, ItemSelector, ...) with the interpreter, in a Pass
// state of its own; `context` is the context object.
async function payload(template, input, context) {
  const machine = new StateMachine({
    StartAt: 'P',
    States: { P: { Type: 'Pass', Parameters: template, End: true } },
  });
  return machine.run(input, { context }).result;
}

async function referencePath(path, input) {
  return (await payload({ 'value.$': path }, input, {})).value;
}

// The optimized lambda:invoke integration: the task's effective input is {FunctionName,
// Payload}; a success gives the service's response with the answer as Payload, a function error
// fails the task with the error document's errorType as the error and the document as the cause.
const invocations = [];
const throttled = new Set();
let inFlight = 0;
let maxInFlight = 0;

function post(url, body) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json' };
    const request = http.request(url, { method: 'POST', headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => {
        resolve({
          status: response.statusCode,
          functionError: response.headers['x-amz-function-error'],
          body: Buffer.concat(chunks).toString('utf8'),
        });
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

function taskError(name, cause) {
  const error = new Error(cause);
  error.name = name;
  return error;
}

async function invoke(input) {
  const image = input.Payload?.Image;
  invocations.push({ FunctionName: input.FunctionName, Payload: input.Payload });
  if (job.throttleFirst?.includes(image) && !throttled.has(image)) {
    throttled.add(image);
    throw taskError('Lambda.TooManyRequestsException',
                    'Rate Exceeded. (Service: Lambda, Status Code: 429)');
  }
  inFlight += 1;
  maxInFlight = Math.max(maxInFlight, inFlight);
  let answer;
  try {
    answer = await post(job.invokeUrl, JSON.stringify(input.Payload));
  } finally {
    inFlight -= 1;
  }
  if (answer.status !== 200) {
    throw taskError('Lambda.ServiceException', `status ${answer.status}: ${answer.body}`);
  }
  const value = JSON.parse(answer.body);
  // An error document is marked as the Invoke API marks it (FunctionError: Unhandled).
  if (answer.functionError !== undefined) {
    throw taskError(value.errorType, answer.body);
  }
  return { ExecutedVersion: '$LATEST', Payload: value, StatusCode: 200 };
}

async function runDistributedMap(state, input) {
  const reader = await payload(state.ItemReader.Parameters, input, {});
  const writer = await payload(state.ResultWriter.Parameters, input, {});
  const limit = state.MaxConcurrencyPath
    ? await referencePath(state.MaxConcurrencyPath, input)
    : state.MaxConcurrency;
  if (!Number.isInteger(limit) || limit < 0) {
    throw taskError('States.Runtime',
                    `MaxConcurrency ${JSON.stringify(limit)} is not an integer >= 0`);
  }
  const { ProcessorConfig, ...processor } = state.ItemProcessor;
  const handlers = { [INVOKE_STATE]: invoke };
  checkAllTasksBound(processor, handlers);
  const child = new StateMachine(processor);

  const records = new Array(job.items.length);
  let next = 0;
  async function worker() {
    while (next < job.items.length) {
      const index = next++;
      const item = { Index: index, Value: job.items[index] };
      const selected = await payload(state.ItemSelector, input, { Map: { Item: item } });
      const record = { Index: index, Input: JSON.stringify(selected) };
      try {
        const run = child.run(selected, { overrides: { taskResourceLocalHandlers: handlers } });
        const output = await run.result;
        Object.assign(record, { Status: 'SUCCEEDED', Output: JSON.stringify(output) });
      } catch (error) {
        const cause = error.cause ?? error;
        Object.assign(record, { Status: 'FAILED', Error: cause.name, Cause: cause.message });
      }
      records[index] = record;
    }
  }
  // MaxConcurrency 0 means no limit.
  const workers = limit === 0 ? job.items.length : Math.min(limit, job.items.length);
  await Promise.all(Array.from({ length: workers }, worker));

  const failed = records.filter((r) => r.Status === 'FAILED').length;
  const tolerated = state.ToleratedFailurePercentage ?? 0;
  const report = {
    reader, writer, records, processorConfig: ProcessorConfig, concurrency: limit,
  };
  if (job.items.length > 0 && (failed * 100) / job.items.length > tolerated) {
    report.exceeded = true;
  }
  return report;
}

const definition = structuredClone(job.definition);
const mapState = definition.States[MAP_STATE];
// In the top-level machine the Distributed Map becomes a Task of the same name, with its
// transitions, paths, Retry and Catch, whose handler plays the map (above).
const {
  Type, ItemReader, ItemsPath, ItemSelector, Parameters, ItemBatcher, ItemProcessor, Iterator,
  ResultWriter, MaxConcurrency, MaxConcurrencyPath, ToleratedFailurePercentage,
  ToleratedFailurePercentagePath, ToleratedFailureCount, ToleratedFailureCountPath, Label,
  ...kept
} = mapState;
definition.States[MAP_STATE] = {
  ...kept, Type: 'Task', Resource: 'arn:aws:states:::states:startExecution',
};
let mapReport = null;
const topHandlers = {
  [MAP_STATE]: async (input) => {
    mapReport = await runDistributedMap(mapState, input);
    if (mapReport.exceeded) {
      throw taskError('States.ExceedToleratedFailureThreshold',
                      'The specified tolerated failure threshold was exceeded');
    }
    return {
      MapRunArn: 'arn:aws:states:eu-central-1:123456789012:mapRun:local/Pictures:local',
      ResultWriterDetails: {
        Bucket: mapReport.writer.Bucket,
        Key: `${mapReport.writer.Prefix}/local/manifest.json`,
      },
    };
  },
};
checkAllTasksBound(definition, topHandlers);

const report = {};
try {
  const run = new StateMachine(definition).run(job.input, {
    overrides: { taskResourceLocalHandlers: topHandlers },
  });
  report.output = await run.result;
  report.status = 'SUCCEEDED';
} catch (error) {
  const cause = error.cause ?? error;
  Object.assign(report, { status: 'FAILED', error: cause.name, cause: cause.message });
}
Object.assign(report, mapReport ?? {}, { invocations, maxInFlight });
delete report.exceeded;
process.stdout.write(JSON.stringify(report) + '\n');
