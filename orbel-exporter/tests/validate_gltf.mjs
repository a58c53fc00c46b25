// Runs the Khronos glTF validator over baked scenes. Arguments: the validator's
// module file, then folders that each hold scene.gltf and the files it names.
// Prints {folder name: [error lines]} as JSON.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [validatorFile, ...folders] = process.argv.slice(2);
const validator = await import(pathToFileURL(validatorFile).href);
const validateBytes = validator.validateBytes ?? validator.default.validateBytes;

const results = {};
for (const folder of folders) {
  const report = await validateBytes(new Uint8Array(fs.readFileSync(path.join(folder, 'scene.gltf'))), {
    uri: 'scene.gltf',
    format: 'gltf',
    maxIssues: 200,
    externalResourceFunction: async (uri) =>
      new Uint8Array(fs.readFileSync(path.join(folder, decodeURIComponent(uri)))),
  });
  results[path.basename(folder)] = report.issues.messages
    .filter((m) => m.severity === 0)
    .map((m) => `${m.code} ${m.pointer ?? ''}: ${m.message}`);
}
process.stdout.write(JSON.stringify(results));
