import type { ChosenFile, FileHost } from '../shell/files';
import type { OpenMode, OpenPrompts } from './openFlow';

/** A file host that records what the flows show and answers with what the test set up. */
export class RecordingHost implements FileHost {
  native = true;
  platform: FileHost['platform'] = 'other';
  alerts: string[] = [];
  boxes: { title: string; message: string }[] = [];
  written = new Map<string, Uint8Array>();
  revealed: string[] = [];
  /** What the open dialog returns next. */
  nextFile: ChosenFile | null = null;
  /** What the save dialog returns: a path, or null for Cancel. */
  savePath: string | null = null;
  saveDialogs: { title: string; defaultName: string }[] = [];
  boxAnswer = false;
  /** The file the editor is started with, as the shell names it; none by default. */
  startup: ChosenFile | null = null;

  async startupFile(): Promise<ChosenFile | null> {
    return this.startup;
  }
  async chooseFile(): Promise<ChosenFile | null> {
    return this.nextFile;
  }
  async chooseSavePath(options: { title: string; defaultName: string }): Promise<string | null> {
    this.saveDialogs.push({ title: options.title, defaultName: options.defaultName });
    return this.savePath;
  }
  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    this.written.set(path, bytes);
  }
  async alert(message: string): Promise<void> {
    this.alerts.push(message);
  }
  async messageBox(options: { title: string; message: string }): Promise<boolean> {
    this.boxes.push({ title: options.title, message: options.message });
    return this.boxAnswer;
  }
  async reveal(path: string): Promise<void> {
    this.revealed.push(path);
  }
}

/** A chosen file of the given bytes (or only a claimed size, for files too big to make). */
export function fileOf(name: string, bytes: Uint8Array, size: number = bytes.byteLength, path: string | null = null) {
  const file = { name, path, size, reads: 0, read: async () => {
    file.reads++;
    return bytes;
  } };
  return file;
}

export class ScriptedPrompts implements OpenPrompts {
  largeFileAnswer = false;
  choice: OpenMode | null = 'replace';
  asked: string[] = [];
  async largeFile(texts: { title: string; message: string }): Promise<boolean> {
    this.asked.push(`${texts.title}: ${texts.message}`);
    return this.largeFileAnswer;
  }
  async sceneChoice(texts: { heading: string }): Promise<OpenMode | null> {
    this.asked.push(texts.heading);
    return this.choice;
  }
}
