// Checks a state machine definition (JSON on standard input) with asl-validator, with its path
// and ARN checks on. Prints {"isValid": bool, "errors": [text...]} and exits 0 either way; an
// exception exits 2.
import aslValidator from 'asl-validator';

let text = '';
for await (const chunk of process.stdin) text += chunk;
const { isValid, errors } = aslValidator(JSON.parse(text), { checkPaths: true, checkArn: true });
const messages = (errors ?? []).map((e) => `${e['Error code']}: ${e.Message}`);
process.stdout.write(JSON.stringify({ isValid, errors: messages }) + '\n');
