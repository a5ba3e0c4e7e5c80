// wavelark-cli mcp as an AI-agent host drives it: through the official MCP TypeScript
// SDK client over its stdio transport. WAVELARK_CLI names the program under test.
//
// To cover a tool that now does real work, add a row to `toolCalls` below.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const program = process.env.WAVELARK_CLI;
if (!program) throw new Error('WAVELARK_CLI must name the wavelark-cli program under test');

const OUR_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];
const BANNER = 'wavelark-cli 1.0.0 MCP server ready.\n';
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// A call that runs for long over the twenty minutes of noise the cancel tests make: three
// pitch shifts in one rack take twenty seconds on a quiet machine (a reverb takes under two).
const LONG_RACK = { effects: [-2, 2, -1].map((semitones) => ({ effect: 'pitchShift', params: { semitones } })), range: 'all' };

// The sizes of the temporary audio files in the run folders of `settings`, by path.
function blockSizes(settings) {
  const temp = join(settings, 'Temp');
  const list = (folder) => {
    try {
      return readdirSync(folder);
    } catch {
      return []; // not made yet, or removed with its run
    }
  };
  const sizes = new Map();
  for (const run of list(temp).filter((name) => name.startsWith('run-'))) {
    for (const name of list(join(temp, run)).filter((file) => file.endsWith('.cvblk'))) {
      try {
        sizes.set(join(run, name), statSync(join(temp, run, name)).size);
      } catch {
        // freed between the listing and the look
      }
    }
  }
  return sizes;
}

// Waits until a temporary audio file has grown past its size in `before` (or appeared with
// bytes): the call is writing what it renders, well short of its end. Settles early should
// the call end or a minute pass.
async function untilWriting(settings, before, outcome) {
  let settled = false;
  outcome.then(() => { settled = true; });
  const writing = () => [...blockSizes(settings)].some(([path, size]) => size > (before.get(path) ?? 0));
  const deadline = performance.now() + 60_000;
  while (!writing() && !settled && performance.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 20));
}

// The audio the item tools work on: one second of a stereo 16-bit tone at 44.1 kHz, made by
// sox in a folder of the run. Without sox the rows that need it fail.
const work = mkdtempSync(join(tmpdir(), 'wl-mcp-files-'));
const tone = join(work, 'tone.wav');
const haveSox = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', tone, 'synth', '1', 'sine', '440']).error === undefined;
const toneFacts = {
  handle: 'w1', kind: 'file', name: 'tone.wav', modified: false, path: tone, sample_rate: 44100,
  channel_count: 2, layout: 'Stereo', bits: 16, float: false, frames: 44100, duration_seconds: 1,
};

// One tool call and what its answer must be. `expect` holds one of:
//   error: the exact refusal text (isError, one text item)
//   errorStartsWith: the refusal's beginning
//   json: members the answer's JSON must hold with these values (others may follow)
//   image: { mimeType } for a picture: image item first, its JSON description second
// `schema: 'rejects'` marks arguments that the published input schema refuses as well;
// all other arguments of a known tool must pass it.
const toolCalls = [
  {
    title: 'list_open with nothing open',
    name: 'list_open',
    arguments: {},
    expect: { json: { files: [], sessions: [], noise_prints: [], session_templates: [] } },
  },
  {
    title: 'opens a sox-made WAV with its facts',
    name: 'open_file',
    arguments: { path: tone },
    needsSox: true,
    expect: { json: toneFacts },
  },
  {
    title: 'lists the open file as the active item',
    name: 'list_open',
    arguments: {},
    needsSox: true,
    expect: { json: { files: [toneFacts], sessions: [], active: 'w1' } },
  },
  {
    title: 'exports half a second of it as FLAC',
    name: 'export_file',
    arguments: { path: join(work, 'middle.flac'), range: ['0.25s', '0.75s'], compression: 8 },
    needsSox: true,
    expect: { json: { path: join(work, 'middle.flac'), format: 'flac', sample_rate: 44100, channel_count: 2, frames: 22050, duration_seconds: 0.5 } },
  },
  {
    title: 'bits given as text are refused by the schema and the server alike',
    name: 'export_file',
    arguments: { path: join(work, 'text-bits.flac'), bits: '24' },
    needsSox: true,
    schema: 'rejects',
    expect: { error: '"bits" of the export options must be a whole number.' },
  },
  {
    title: 'a channel that is no whole number is refused by the schema, and read by the server as the channel it is in',
    name: 'spectrum',
    arguments: { channel: 2.5 },
    needsSox: true,
    schema: 'rejects',
    expect: { json: {} },
  },
  {
    title: 'a picture channel of the wrong type is refused',
    name: 'render_spectrogram',
    arguments: { channel: [1] },
    needsSox: true,
    schema: 'rejects',
    expect: { error: '"channel" must be a number 1..2 or one of: L, R.' },
  },
  {
    title: 'refuses to export over the file it was opened from',
    name: 'export_file',
    arguments: { path: tone, overwrite: true },
    needsSox: true,
    expect: { error: 'That is the file the document is open from: use save to write over it.' },
  },
  {
    title: 'measures the amplitude statistics of the whole file',
    name: 'statistics',
    arguments: {},
    needsSox: true,
    expect: { json: { file: 'w1', range: [0, 44100], duration_seconds: 1, loudness_range_lu: 0 } },
  },
  {
    title: 'measures its loudness',
    name: 'loudness',
    arguments: { range: 'all' },
    needsSox: true,
    expect: { json: { file: 'w1', range: [0, 44100], duration_seconds: 1 } },
  },
  {
    title: 'finds its strongest frequency',
    name: 'spectrum',
    arguments: { peaks: 1, fft_size: 8192 },
    needsSox: true,
    expect: { json: { file: 'w1', fft_size: 8192, frames_averaged: 9 } },
  },
  {
    title: 'finds no clipping in it',
    name: 'diagnostics',
    arguments: { kinds: 'clipping' },
    needsSox: true,
    expect: { json: { clipping: { count: 0, findings: [] }, findings: 0 } },
  },
  {
    title: 'draws its waveform as an image',
    name: 'render_waveform',
    arguments: { width: 64, height: 32 },
    needsSox: true,
    expect: { image: { mimeType: 'image/png' }, json: { file: 'w1', size: [64, 32], channel_count: 2, frames_per_pixel: 44100 / 64 } },
  },
  {
    title: 'draws its spectrogram on a logarithmic axis as an image',
    name: 'render_spectrogram',
    arguments: { width: 32, height: 64, scale: 'log', color_map: 'heat' },
    needsSox: true,
    expect: { image: { mimeType: 'image/png' }, json: { size: [32, 64], bottom_hz: 20, top_hz: 22050, color_map: 'Heat', channel: 'mix' } },
  },
  {
    title: 'refuses a spectrogram of an FFT size that is no power of two',
    name: 'render_spectrogram',
    arguments: { fft_size: 1000 },
    needsSox: true,
    expect: { error: '"fft_size" must be a power of two from 64 to 65536.' },
  },
  {
    title: 'saves a favorite',
    name: 'favorites',
    arguments: { action: 'save', name: 'Flip', steps: [{ op: 'invert' }] },
    expect: { json: { saved: 'Flip', steps: 1, favorites: [{ name: 'Flip', steps: ['Invert'] }] } },
  },
  {
    title: 'runs the favorite on the file',
    name: 'favorites',
    arguments: { action: 'run', name: 'Flip' },
    needsSox: true,
    expect: { json: { handle: 'w1', favorite: 'Flip', steps: 1, frames: 44100 } },
  },
  {
    title: 'matches the loudness of the file on disk into a new file',
    name: 'match_loudness',
    arguments: { files: [tone], name_template: '{name}_matched' },
    needsSox: true,
    expect: { json: { target_lufs: -16, done: 1, failed: 0 } },
  },
  {
    title: 'batch-processes the file on disk into FLAC',
    name: 'batch_process',
    arguments: { files: [tone], folder: join(work, 'batch'), format: 'flac' },
    needsSox: true,
    expect: { json: { done: 1, failed: 0, files: [{ source: tone, state: 'done', output: join(work, 'batch', 'tone.flac') }] } },
  },
  {
    title: 'saves it under a new name as 24-bit',
    name: 'save',
    arguments: { path: join(work, 'copy.wav'), bits: 24 },
    needsSox: true,
    expect: { json: { handle: 'w1', name: 'copy.wav', path: join(work, 'copy.wav'), bits: 24, modified: false, frames: 44100 } },
  },
  {
    title: 'closes it',
    name: 'close',
    arguments: { file: 'copy' },
    needsSox: true,
    expect: { json: { closed: ['w1'] } },
  },
  {
    title: 'a closed handle finds nothing',
    name: 'file_info',
    arguments: { file: 'w1' },
    expect: { error: 'There is no open audio file "w1" (list_open shows what is open).' },
  },
  {
    title: 'an unknown key is refused with the accepted keys',
    name: 'select',
    arguments: { Range: 'all' },
    schema: 'rejects',
    expect: { error: 'Unknown key "Range" in select. Accepted keys: file, range, at, channels, low_hz, high_hz, clear.' },
  },
  {
    title: 'a required key given as null counts as missing',
    name: 'open_file',
    arguments: { path: null },
    schema: 'rejects',
    expect: { error: 'open_file needs "path".' },
  },
  {
    title: 'tool names are case-sensitive',
    name: 'List_open',
    arguments: {},
    expect: { errorStartsWith: 'Unknown tool "List_open". Tools: open_file, ' },
  },
  {
    title: 'session_info with no session open',
    name: 'session_info',
    arguments: {},
    expect: { error: 'No multitrack session is open: use new_session or open_session first.' },
  },
  {
    title: 'a new session to mix in',
    name: 'new_session',
    arguments: { name: 'Song', sample_rate: 44100, tracks: 1 },
    needsSox: true,
    expect: { json: { handle: 's1', name: 'Song', sample_rate: 44100, duration: 0, clips: [] } },
  },
  {
    title: 'adds a bus',
    name: 'tracks',
    arguments: { action: 'add', kind: 'bus', name: 'Room' },
    needsSox: true,
    expect: { json: { session: 's1', track: {
      id: 3, name: 'Room', kind: 'bus', layout: 'Stereo', index: 1, volume_db: 0, pan: 0, mute: false, solo: false,
      output: 'master', automation_mode: 'read' } } },
  },
  {
    title: 'routes a track to the bus by a send',
    name: 'tracks',
    arguments: { action: 'modify', track: 'Track 1', volume_db: -3, sends: [{ target: 'Room', level_db: -6 }] },
    needsSox: true,
    expect: { json: { session: 's1' } },
  },
  {
    title: 'a send object with an unknown key is refused',
    name: 'tracks',
    arguments: { action: 'modify', track: 1, sends: [{ target: 'Room', gain: 1 }] },
    needsSox: true,
    schema: 'rejects',
    expect: { error: 'Unknown key "gain" in send 1. Accepted keys: target, level_db, pan, pre_fader, enabled.' },
  },
  {
    title: 'places the sox-made tone as a clip with a fade',
    name: 'clips',
    arguments: { action: 'add', track: 'Track 1', path: tone, fade_in: '0.1s', name: 'Tone' },
    needsSox: true,
    expect: { json: { session: 's1', duration_seconds: 1 } },
  },
  {
    title: 'clips go on audio tracks only',
    name: 'clips',
    arguments: { action: 'add', track: 'Room', path: tone },
    needsSox: true,
    expect: { error: 'Clips go on audio tracks; "Room" is a bus track.' },
  },
  {
    title: 'shapes the clip volume',
    name: 'envelopes',
    arguments: { clip: 'Tone', action: 'set', keyframes: [[0, -6], ['0.5s', 0, 'hold']] },
    needsSox: true,
    expect: { json: { envelope: 'volume', keyframes: [
      { time: 0, seconds: 0, value: -6, interp: 'linear' },
      { time: 22050, seconds: 0.5, value: 0, interp: 'hold' }] } },
  },
  {
    title: 'automates the track pan',
    name: 'automation',
    arguments: { track: 'Track 1', target: 'pan', action: 'set', keyframes: [{ time: 0, value: -1 }, { time: '1s', value: 1 }] },
    needsSox: true,
    expect: { json: { track: 'Track 1' } },
  },
  {
    title: 'puts an effect in the bus rack',
    name: 'track_effects',
    arguments: { track: 'Room', action: 'add', effect: 'studioReverb', mix: 0.5 },
    needsSox: true,
    expect: { json: { session: 's1', rack_bypass: false, pre_fader: true } },
  },
  {
    title: 'lists the empty rack of the clip',
    name: 'clip_effects',
    arguments: { clip: 'Tone' },
    needsSox: true,
    expect: { json: { effects: [], rack_bypass: false, input_gain_db: 0, output_gain_db: 0 } },
  },
  {
    title: 'marks the middle',
    name: 'session_markers',
    arguments: { action: 'add', name: 'Middle', start: '0.5s' },
    needsSox: true,
    expect: { json: { markers: [{ id: 9, name: 'Middle', start: 22050, start_seconds: 0.5, type: 'cue' }], added: [9] } },
  },
  {
    title: 'sets the tempo',
    name: 'tempo',
    arguments: { bpm: 90, beat_unit: 8 },
    needsSox: true,
    expect: { json: { bpm: 90, beat_unit: 8, frames_per_beat: 14700 } },
  },
  {
    title: 'writes the notes',
    name: 'session_settings',
    arguments: { notes: 'Made by the SDK client.' },
    needsSox: true,
    expect: { json: { name: 'Song', notes: 'Made by the SDK client.', sample_rate: 44100 } },
  },
  {
    title: 'lists the media',
    name: 'media',
    arguments: {},
    needsSox: true,
    expect: { json: { missing: 0, media: [{ path: tone, name: 'tone.wav', sample_rate: 44100, channel_count: 2, frames: 44100, used: true, missing: false }] } },
  },
  {
    title: 'mixdown tracks given as text are refused by the schema and the server alike',
    name: 'mixdown',
    arguments: { path: join(work, 'never.wav'), tracks: 'x' },
    needsSox: true,
    schema: 'rejects',
    expect: { error: 'There is no track "x". Tracks (id and name): 1 "Track 1", 3 "Room", 2 "Master".' },
  },
  {
    title: 'mixdown tracks given as false are refused',
    name: 'mixdown',
    arguments: { path: join(work, 'never.wav'), tracks: false },
    needsSox: true,
    schema: 'rejects',
    expect: { error: 'There is no track "". Tracks (id and name): 1 "Track 1", 3 "Room", 2 "Master".' },
  },
  {
    title: 'a track output given as true is refused',
    name: 'tracks',
    arguments: { action: 'modify', track: 'Track 1', output: true },
    needsSox: true,
    schema: 'rejects',
    expect: { error: '"output" of the track must be a whole number or a string.' },
  },
  {
    title: 'mixes the session down',
    name: 'mixdown',
    arguments: { path: join(work, 'mix.wav') },
    needsSox: true,
    expect: { json: { path: join(work, 'mix.wav'), format: 'wav', quality: 'asPlayed', sample_rate: 44100, channel_count: 2, frames: 44100, duration_seconds: 1 } },
  },
  {
    title: 'bounces the track to a new one',
    name: 'bounce',
    arguments: { tracks: ['Track 1'], quality: 'best' },
    needsSox: true,
    expect: { json: { session: 's1', quality: 'best' } },
  },
  {
    title: 'keeps the session as a template',
    name: 'session_templates',
    arguments: { action: 'save', name: 'Band: live' },
    needsSox: true,
    expect: { json: { saved: 'Band_ live', templates: ['Band_ live'] } },
  },
  {
    title: 'tells everything about the session',
    name: 'session_info',
    arguments: { session: 's1' },
    needsSox: true,
    expect: { json: { name: 'Song', notes: 'Made by the SDK client.', duration: 44100, tempo: { bpm: 90, beats_per_bar: 4, beat_unit: 8 }, can_undo: true, read_only: false } },
  },
  {
    title: 'a picture of nothing open says so',
    name: 'render_waveform',
    arguments: {},
    expect: { error: 'No audio file is open: use open_file or new_file first.' },
  },
  ...waveToolCalls(),
];

// The wave-file tools on the sox-made tone, opened again: all twenty edit operations with
// the length each leaves, an effect preset, a rack preset saved on the way, the file's own
// rack, a marker and a tag, then an export that sox measures against the hand-worked
// figures (normalised to -3 dB, then -6, -3 and -3 dB: a sine at -15 dB peak whose RMS
// loses to two linear fades of 4410 frames two thirds of their energy).
function waveToolCalls() {
  const edited = join(work, 'edited.wav');
  const heads = join(work, 'heads');
  const edits = [
    [{ op: 'copy', range: [0, 4410], clipboard: 2 }, 44100, { clipboard_frames: 4410 }],
    [{ op: 'paste', at: 0 }, 48510],
    [{ op: 'cut', range: [0, 4410] }, 44100],
    [{ op: 'mix_paste', at: 0, clipboard_gain_db: -200 }, 44100],
    [{ op: 'delete', range: [0, 4410] }, 39690],
    [{ op: 'insert_silence', at: 0, length: '0.1s' }, 44100],
    [{ op: 'trim_silence' }, 39689],
    [{ op: 'silence', range: [0, 8820] }, 39689],
    [{ op: 'delete_silence' }, 30869],
    [{ op: 'reverse' }, 30869],
    [{ op: 'invert' }, 30869],
    [{ op: 'fade_in', range: [0, 4410] }, 30869],
    [{ op: 'fade_out', range: [26459, 'end'], curve: 'linear' }, 30869],
    [{ op: 'gain', gain_db: -6 }, 30869],
    [{ op: 'normalize', peak_db: -3 }, 30869],
    [{ op: 'convert', bits: 24 }, 30869, { bits: 24 }],
    [{ op: 'heal', range: [1000, 2000], low_hz: 5000, high_hz: 8000 }, 30869],
    [{ op: 'copy_to_new', range: [0, 4410] }, 4410, { from: 'w2' }],
    [{ op: 'paste_to_new', clipboard: 2 }, 4410, { from: 'clipboard' }],
  ];
  return [
    {
      title: 'opens the tone again',
      name: 'open_file',
      arguments: { path: tone },
      needsSox: true,
      expect: { json: { handle: 'w2', frames: 44100 } },
    },
    ...edits.map(([args, frames, more]) => ({
      title: `${args.op} leaves ${frames} frames`,
      name: 'edit',
      arguments: { file: 'tone', ...args },
      needsSox: true,
      expect: { json: { op: args.op, frames, ...more } },
    })),
    {
      title: 'applies a factory preset of an effect',
      name: 'apply_effect',
      arguments: { file: 'tone', effect: 'amplify', preset: '-6 dB Cut' },
      needsSox: true,
      expect: { json: { effect: 'amplify', range: [0, 30869] } },
    },
    {
      title: 'saves a rack preset',
      name: 'presets',
      arguments: { action: 'save', name: ' MCP Quiet ', effects: [{ effect: 'amplify', params: { gain: -3 } }] },
      expect: { json: { saved: 'MCP Quiet' } },
    },
    {
      title: 'applies the saved rack preset',
      name: 'apply_rack',
      arguments: { file: 'tone', rack_preset: 'MCP Quiet' },
      needsSox: true,
      expect: { json: { effects: ['amplify'], frames: 30869 } },
    },
    {
      title: 'fills the file rack',
      name: 'rack',
      arguments: { file: 'tone', action: 'set', effects: [{ effect: 'amplify', params: { gain: -3 } }] },
      needsSox: true,
      expect: { json: { rack_bypass: false, input_gain_db: 0 } },
    },
    {
      title: 'renders the file rack and bypasses it',
      name: 'rack',
      arguments: { file: 'tone', action: 'apply', bypass_after: true },
      needsSox: true,
      expect: { json: { applied: 1, rack_bypass: true } },
    },
    {
      title: 'a refused edit names its argument',
      name: 'edit',
      arguments: { file: 'tone', op: 'gain', gain_db: 97 },
      needsSox: true,
      schema: 'rejects',
      expect: { error: '"gain_db" of edit gain must be between -200 and 96 (got 97).' },
    },
    {
      title: 'marks the head',
      name: 'markers',
      arguments: { file: 'tone', action: 'add', name: 'Head', start: 0, end: '0.1s' },
      needsSox: true,
      expect: { json: { added: [1] } },
    },
    {
      title: 'writes the head to a file of its own',
      name: 'markers',
      arguments: { file: 'tone', action: 'export_ranges', folder: heads },
      needsSox: true,
      expect: { json: { files: [join(heads, 'tone_Head.wav')] } },
      sox: { path: join(heads, 'tone_Head.wav'), frames: 4410 },
    },
    {
      title: 'tags the file',
      name: 'metadata',
      arguments: { file: 'tone', title: 'Edited' },
      needsSox: true,
      expect: { json: { metadata: { title: 'Edited', artist: '', album: '', track: '', year: '', genre: '', comment: '' } } },
    },
    {
      title: 'exports the edited tone',
      name: 'export_file',
      arguments: { file: 'tone', path: edited },
      needsSox: true,
      expect: { json: { frames: 30869 } },
      sox: { path: edited, frames: 30869, peakDb: -15, rmsDb: -15 - 3.0103 + 10 * Math.log10((30869 - 2 * 4410 * 2 / 3) / 30869) },
    },
  ];
}

// Length, peak and RMS of a file as sox measures them.
function soxFigures(path) {
  const frames = Number(spawnSync('sox', ['--i', '-s', path], { encoding: 'utf8' }).stdout.trim());
  const stats = spawnSync('sox', [path, '-n', 'stats'], { encoding: 'utf8' }).stderr;
  const figure = (label) => Number(new RegExp(`^${label}\\s+(\\S+)`, 'm').exec(stats)[1]);
  return { frames, peakDb: figure('Pk lev dB'), rmsDb: figure('RMS lev dB') };
}

function textOf(item) {
  assert.equal(item.type, 'text');
  assert.equal(typeof item.text, 'string');
  return item.text;
}

function checkAnswer(result, expect, tool) {
  if (expect.error !== undefined || expect.errorStartsWith !== undefined) {
    assert.equal(result.isError, true);
    assert.equal(result.content.length, 1);
    const text = textOf(result.content[0]);
    if (expect.error !== undefined) assert.equal(text, expect.error);
    else assert.ok(text.startsWith(expect.errorStartsWith), text);
    return;
  }
  assert.notEqual(result.isError, true, JSON.stringify(result.content));
  let described = result.content;
  if (expect.image) {
    const [image, ...rest] = result.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, expect.image.mimeType);
    assert.ok(Buffer.from(image.data, 'base64').subarray(0, 8).equals(PNG_SIGNATURE));
    described = rest;
  }
  assert.equal(described.length, 1);
  const text = textOf(described[0]);
  assert.ok(!text.endsWith('\n'));
  const answer = JSON.parse(text);
  for (const [key, value] of Object.entries(expect.json ?? {})) assert.deepEqual(answer[key], value, key);
  if (tool?.outputSchema) assert.deepEqual(result.structuredContent, answer);
}

describe('wavelark-cli mcp through the SDK client', () => {
  let client;
  let transport;
  let tools;
  let negotiated;
  let stderr = '';
  const transportErrors = [];
  const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-'));

  before(async () => {
    transport = new StdioClientTransport({
      command: program,
      args: ['mcp'],
      env: { WAVELARK_CLI_SETTINGS_DIR: settings },
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => { stderr += chunk; });
    // The client hands the transport the version the server answered.
    transport.setProtocolVersion = (version) => { negotiated = version; };
    client = new Client({ name: 'wavelark-tests', version: '1.0.0' });
    // A reply split over lines, or anything that is not JSON-RPC, lands here.
    client.onerror = (error) => transportErrors.push(error);
    await client.connect(transport);
    tools = (await client.listTools()).tools;
  });

  after(async () => {
    await client?.close();
    rmSync(settings, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(transportErrors, []);
    assert.equal(stderr, BANNER);
  });

  test('negotiates a protocol version that both sides speak', () => {
    assert.ok(!OUR_VERSIONS.includes(LATEST_PROTOCOL_VERSION), 'the client should ask for a newer version than ours');
    assert.equal(negotiated, '2025-06-18');
    assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(negotiated));
    assert.deepEqual(client.getServerVersion(), { name: 'wavelark', title: 'Corvane Wavelark', version: '1.0.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Corvane Wavelark is an audio editor[^]*\nWAVELARK VOCABULARY\n/);
  });

  test('lists 45 tools whose input schemas compile', () => {
    assert.equal(tools.length, 45);
    assert.equal(new Set(tools.map((t) => t.name)).size, 45);
    const validator = new AjvJsonSchemaValidator();
    for (const tool of tools) {
      assert.match(tool.name, /^[a-z][a-z_]*$/);
      assert.ok(tool.description.length > 0, tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
      // Every property is typed and described, and an unknown key is refused by the schema itself.
      for (const [key, property] of Object.entries(tool.inputSchema.properties)) {
        assert.ok(property.type !== undefined, `${tool.name}.${key} has no type`);
        assert.ok(typeof property.description === 'string' && property.description.length > 0,
          `${tool.name}.${key} has no description`);
      }
      const check = validator.getValidator(tool.inputSchema);
      assert.equal(check({ no_such_key_anywhere: 1 }).valid, false, tool.name);
    }
    // The words a key takes are in the schema, so a client can check them before sending.
    const edit = validator.getValidator(tools.find((t) => t.name === 'edit').inputSchema);
    assert.equal(edit({ op: 'cut' }).valid, true);
    assert.equal(edit({ op: 'chop' }).valid, false);
    const diagnostics = validator.getValidator(tools.find((t) => t.name === 'diagnostics').inputSchema);
    assert.equal(diagnostics({ kinds: ['clicks', 'phase'] }).valid, true);
    assert.equal(diagnostics({ kinds: ['pops'] }).valid, false);
    // Nested objects are described to the key, with their types and bounds.
    const tracks = validator.getValidator(tools.find((t) => t.name === 'tracks').inputSchema);
    assert.equal(tracks({ action: 'modify', track: 1, sends: [{ target: 'Bus', level_db: -200, pan: 1 }] }).valid, true);
    assert.equal(tracks({ action: 'modify', track: 1, sends: [{ target: 'Bus', level_db: -200.5 }] }).valid, false);
    assert.equal(tracks({ action: 'modify', track: 1, sends: [{ target: 'Bus', gain: 0 }] }).valid, false);
    const rack = validator.getValidator(tools.find((t) => t.name === 'apply_rack').inputSchema);
    assert.equal(rack({ effects: [{ effect: 'amplify', mix: 0.5 }] }).valid, true);
    assert.equal(rack({ effects: [{ effect: 'amplify', mix: 2 }] }).valid, false);
    const clips = validator.getValidator(tools.find((t) => t.name === 'clips').inputSchema);
    assert.equal(clips({ action: 'modify', clip: 1, fade_in: { length: 100, curve: 'cosine' } }).valid, true);
    assert.equal(clips({ action: 'modify', clip: 1, fade_in: '0.5s' }).valid, true);
    assert.equal(clips({ action: 'modify', clip: 1, fade_in: { length: 100, curve: 's_curve' } }).valid, false);
    const open = validator.getValidator(tools.find((t) => t.name === 'open_file').inputSchema);
    assert.equal(open({ path: 'a.raw', raw: { encoding: 's24', channel_count: 2 } }).valid, true);
    assert.equal(open({ path: 'a.raw', raw: { encoding: 's20' } }).valid, false);
  });

  for (const call of toolCalls) {
    test(`${call.name}: ${call.title}`, async () => {
      // The machine's set-up (make deps) installs sox: a row that needs it fails without it.
      assert.ok(!call.needsSox || haveSox, 'sox is not installed');
      const tool = tools.find((t) => t.name === call.name);
      if (tool) {
        const accepted = new AjvJsonSchemaValidator().getValidator(tool.inputSchema)(call.arguments).valid;
        assert.equal(accepted, call.schema !== 'rejects', 'input schema verdict');
      }
      const result = await client.callTool({ name: call.name, arguments: call.arguments });
      checkAnswer(result, call.expect, tool);
      if (call.sox) {
        const measured = soxFigures(call.sox.path);
        assert.equal(measured.frames, call.sox.frames);
        if (call.sox.peakDb !== undefined) assert.ok(Math.abs(measured.peakDb - call.sox.peakDb) < 0.01, `peak ${measured.peakDb}`);
        if (call.sox.rmsDb !== undefined) assert.ok(Math.abs(measured.rmsDb - call.sox.rmsDb) < 0.01, `RMS ${measured.rmsDb}`);
      }
    });
  }

  // A 4096 x 2048 spectrogram of six seconds of noise is about 10 MB of PNG, 14 MB as
  // base64: a reply that large makes this client drop the connection (it takes at most
  // 10 MiB on a line). Its 25 MB of pixels could only end in that refusal, so it comes
  // before the drawing; a 3000 x 2048 one of the noise is drawn and refused for its PNG.
  test('a picture too large for a reply goes only to a file', { skip: !haveSox && 'sox is not installed' }, async () => {
    const noise = join(work, 'noise.wav');
    assert.equal(spawnSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', noise, 'synth', '6', 'whitenoise',
      'vol', '0.5']).status, 0);
    await client.callTool({ name: 'open_file', arguments: { path: noise } });
    const big = { file: 'noise.wav', width: 4096, height: 2048, fft_size: 1024 };
    const refused = await client.callTool({ name: 'render_spectrogram', arguments: big });
    assert.equal(refused.isError, true);
    assert.equal(textOf(refused.content[0]),
      'A 4096 x 2048 spectrogram is more than a reply can carry (6 MB): pass "output_path" to write it to a file, or ask for a smaller "width" or "height".');
    const drawn = await client.callTool({ name: 'render_spectrogram', arguments: { ...big, width: 3000 } });
    assert.equal(drawn.isError, true);
    assert.match(textOf(drawn.content[0]),
      /^The picture is \d+\.\d MB, more than a reply can carry \(6 MB\): pass "output_path" to write it to a file, or ask for a smaller "width" or "height"\.$/);
    const badPath = await client.callTool({ name: 'render_spectrogram', arguments: { ...big, output_path: join(work, 'noise.jpg') } });
    assert.equal(textOf(badPath.content[0]), '"output_path" must be a .png file.');
    assert.deepEqual(await client.ping(), {});

    const target = join(work, 'noise.png');
    const written = await client.callTool({ name: 'render_spectrogram', arguments: { ...big, output_path: target } });
    assert.notEqual(written.isError, true);
    assert.equal(written.content.length, 1);
    const answer = JSON.parse(textOf(written.content[0]));
    assert.equal(answer.path, target);
    assert.deepEqual(answer.size, [4096, 2048]);
    assert.match(answer.note, /^The picture is \d+\.\d MB, more than a reply can carry: it is only in the file at "path"\.$/);
    assert.ok(statSync(target).size > 8_000_000);
    assert.ok(readFileSync(target).subarray(0, 8).equals(PNG_SIGNATURE));
    assert.deepEqual(await client.ping(), {});
  });

  test('arguments that are not an object are refused inside a tool result', async () => {
    const { CallToolResultSchema } = await import('@modelcontextprotocol/sdk/types.js');
    for (const args of [[], 'cut', 3]) {
      const result = await client.request(
        { method: 'tools/call', params: { name: 'edit', arguments: args } }, CallToolResultSchema);
      assert.deepEqual(result, { content: [{ type: 'text', text: '"arguments" must be an object.' }], isError: true });
    }
  });

  test('answers ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });
});

// The same conversation without the SDK, byte for byte: every reply is one line of one
// JSON-RPC message, in request order, and notifications get none.
test('every reply is exactly one line', async () => {
  const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-'));
  const child = spawn(program, ['mcp'], { env: { ...process.env, WAVELARK_CLI_SETTINGS_DIR: settings } });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => { out += chunk; });
  child.stderr.resume();
  const requests = [
    { jsonrpc: '2.0', id: 0, method: 'initialize',
      params: { protocolVersion: LATEST_PROTOCOL_VERSION, capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 1, method: 'tools/list' },
    { jsonrpc: '2.0', id: 'two', method: 'tools/call', params: { name: 'list_open', arguments: {} } },
    { jsonrpc: '2.0', method: 'ping' },
    { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'help_me' } },
  ];
  // Valid JSON that no double holds (JSON.stringify cannot write it): still answered by its
  // id, the tool refusing the key that holds it.
  const outOfRange = '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"new_file","arguments":{"sample_rate":1e999}}}';
  child.stdin.end(requests.map((r) => JSON.stringify(r)).concat(outOfRange).join('\n') + '\n');
  const code = await new Promise((resolve) => child.on('close', resolve));
  rmSync(settings, { recursive: true, force: true });
  assert.equal(code, 0);
  assert.ok(out.endsWith('\n'));
  const lines = out.slice(0, -1).split('\n');
  const replies = lines.map((line) => JSON.parse(line));
  assert.deepEqual(replies.map((r) => r.id), [0, 1, 'two', 3, 4]);
  for (const reply of replies) assert.equal(reply.jsonrpc, '2.0');
  assert.equal(replies[0].result.protocolVersion, '2025-06-18');
  assert.equal(replies[1].result.tools.length, 45);
  assert.equal(replies[3].result.isError, true);
  assert.deepEqual(replies[4].result, {
    content: [{ type: 'text', text: '"sample_rate" of new_file must be between 8000 and 192000 (got inf).' }], isError: true });
});

// The tools the rows above never call (new_file, generate, noise_print, undo, redo, batch,
// open_session) and the figures of the analysis and mixing tools, checked against values
// from outside the program: the standard's levels of a sine, sox's measurements of the
// files written, ffprobe's facts of the mixdown, and the clip's own samples in the mix.
// sox and ffprobe are part of the machine's set-up (make deps): without them these fail.
describe('the editing history, generators and measured values', () => {
  let client;
  const dir = mkdtempSync(join(tmpdir(), 'wl-mcp-values-'));
  const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-values-settings-'));
  // One second of a 1 kHz sine at -6 dBFS peak, stereo, 48 kHz, 24-bit, made by sox.
  const sine = join(dir, 'sine1k.wav');

  // The answer of a call that must succeed, as JSON.
  async function ok(name, args = {}) {
    const result = await client.callTool({ name, arguments: args });
    assert.notEqual(result.isError, true, `${name}: ${JSON.stringify(result.content)}`);
    return JSON.parse(result.content.at(-1).text);
  }
  async function refused(name, args) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, `${name} should have been refused`);
    return result.content[0].text;
  }
  // The samples of a file as sox decodes them: 32-bit floats, channel by channel.
  function samplesOf(path) {
    const info = spawnSync('sox', ['--i', '-c', path], { encoding: 'utf8' });
    const channels = Number(info.stdout.trim());
    const raw = spawnSync('sox', [path, '-t', 'f32', '-e', 'floating-point', '-'], { maxBuffer: 1 << 28 }).stdout;
    const all = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
    const frames = all.length / channels;
    return Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, f) => all[f * channels + c]));
  }

  before(async () => {
    for (const tool of ['sox', 'ffprobe']) {
      assert.equal(spawnSync(tool, ['--version']).error, undefined, `${tool} must be installed (make deps installs it)`);
    }
    const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '24', sine, 'synth', '1', 'sine', '1000', 'vol', '-6dB']);
    assert.equal(made.status, 0, String(made.stderr));
    const transport = new StdioClientTransport({
      command: program, args: ['mcp'], env: { WAVELARK_CLI_SETTINGS_DIR: settings }, stderr: 'ignore',
    });
    client = new Client({ name: 'wavelark-values', version: '1.0.0' });
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(settings, { recursive: true, force: true });
  });

  test('new_file makes an empty file and generate fills it with a tone of the asked level and pitch', async () => {
    const made = await ok('new_file', { name: 'Generated', sample_rate: 48000, channel_count: 1, bits: 24 });
    assert.equal(made.handle, 'w1');
    assert.equal(made.frames, 0);
    assert.equal(made.sample_rate, 48000);
    assert.equal(made.channel_count, 1);
    await ok('generate', { kind: 'tone', duration: '1s', params: { frequency: 1000, level: -6 } });
    assert.equal((await ok('file_info', { file: 'w1' })).frames, 48000);

    // A sine of peak p has an RMS of p - 3.0103 dB (BS.1770: a 0 dBFS 1 kHz sine in one
    // channel reads -3.01 LUFS, so this one reads -9.03).
    const stats = await ok('statistics', { file: 'w1' });
    assert.ok(Math.abs(stats.total.peak_db - -6) < 0.01, `peak ${stats.total.peak_db}`);
    assert.ok(Math.abs(stats.total.rms_db - (-6 - 3.0103)) < 0.01, `RMS ${stats.total.rms_db}`);
    assert.ok(Math.abs(stats.total.crest_factor_db - 3.0103) < 0.01, `crest ${stats.total.crest_factor_db}`);
    const loudness = await ok('loudness', { file: 'w1' });
    assert.ok(Math.abs(loudness.integrated_lufs - -9.03) < 0.1, `integrated ${loudness.integrated_lufs}`);
    assert.ok(Math.abs(loudness.true_peak_db - -6) < 0.1, `true peak ${loudness.true_peak_db}`);
    const spectrum = await ok('spectrum', { file: 'w1', peaks: 1, fft_size: 8192 });
    assert.equal(spectrum.bin_hz, 48000 / 8192);
    assert.ok(Math.abs(spectrum.peaks[0].hz - 1000) < spectrum.bin_hz / 2, `peak at ${spectrum.peaks[0].hz} Hz`);
    assert.equal(spectrum.peaks[0].note, 'B5');
  });

  test('undo takes the generated tone back, redo brings it again', async () => {
    const undone = await ok('undo', { file: 'w1' });
    assert.equal(undone.frames, 0);
    assert.equal(undone.undone.length, 1);
    assert.equal(undone.can_redo, true);
    assert.equal(await refused('undo', { file: 'w1' }), 'There is nothing to undo.');
    const redone = await ok('redo', { file: 'w1' });
    assert.equal(redone.frames, 48000);
    assert.deepEqual(redone.redone, undone.undone);
    assert.ok(Math.abs((await ok('statistics', { file: 'w1' })).total.peak_db - -6) < 0.01);
  });

  test('batch is one undo step, and a batch that fails changes nothing', async () => {
    await ok('batch', { calls: [
      { tool: 'edit', arguments: { file: 'w1', op: 'gain', gain_db: -6 } },
      { tool: 'generate', arguments: { file: 'w1', kind: 'silence', duration: '0.5s', at: 'end' } },
    ] });
    const after = await ok('statistics', { file: 'w1' });
    assert.equal(after.range[1], 72000);
    assert.ok(Math.abs(after.total.peak_db - -12) < 0.01, `peak ${after.total.peak_db}`);
    // A value out of its range is refused before the first call runs; a call that fails
    // as it runs takes the calls before it back.
    assert.equal(await refused('batch', { calls: [
      { tool: 'edit', arguments: { file: 'w1', op: 'gain', gain_db: -6 } },
      { tool: 'edit', arguments: { file: 'w1', op: 'gain', gain_db: 97 } },
    ] }), 'Call 2 of the batch (edit) failed, nothing was changed: "gain_db" of edit gain must be between -200 and 96 (got 97).');
    const message = await refused('batch', { calls: [
      { tool: 'edit', arguments: { file: 'w1', op: 'gain', gain_db: -6 } },
      { tool: 'edit', arguments: { file: 'w9', op: 'gain', gain_db: -6 } },
    ] });
    assert.equal(message, 'Call 2 of the batch (edit) failed, nothing was changed: There is no open audio file "w9" (list_open shows what is open).');
    const unchanged = await ok('statistics', { file: 'w1' });
    assert.equal(unchanged.total.peak_db, after.total.peak_db);
    const undone = await ok('undo', { file: 'w1' });
    assert.equal(undone.undone.length, 1, 'the whole batch is one step');
    assert.equal(undone.frames, 48000);
  });

  test('noise_print captures the noise, and noise reduction with it takes the noise down', async () => {
    const noise = await ok('new_file', { name: 'Hiss', sample_rate: 48000, channel_count: 1 });
    await ok('generate', { file: noise.handle, kind: 'noise', duration: '2s', params: { color: 0, level: -30, seed: 7 } });
    const before = await ok('statistics', { file: noise.handle });
    const print = await ok('noise_print', { file: noise.handle, range: [0, 48000] });
    assert.match(print.noise_print, /^np\d+$/);
    await ok('apply_effect', { file: noise.handle, effect: 'noiseReduction', params: { noisePrint: print.noise_print, reduction: 30 } });
    const after = await ok('statistics', { file: noise.handle });
    assert.ok(after.total.rms_db < before.total.rms_db - 10, `RMS ${before.total.rms_db} -> ${after.total.rms_db}`);
  });

  test('a saved session opens again with its send, automation and bounce, and mixes down to the clip plus its send', async () => {
    const session = await ok('new_session', { name: 'Values', sample_rate: 48000, tracks: 1 });
    await ok('tracks', { session: session.handle, action: 'add', kind: 'bus', name: 'Room' });
    await ok('clips', { session: session.handle, action: 'add', track: 'Track 1', path: sine, at: 0, name: 'Sine' });
    await ok('tracks', { session: session.handle, action: 'modify', track: 'Track 1', sends: [{ target: 'Room', level_db: -6 }] });
    // A volume lane that holds 0 dB: present in the session, neutral in the mix.
    await ok('automation', { session: session.handle, track: 'Track 1', target: 'volume', action: 'set', keyframes: [{ time: 0, value: 0 }, { time: '1s', value: 0 }] });
    const bounced = await ok('bounce', { session: session.handle, tracks: ['Track 1'] });
    assert.equal(bounced.tracks.length, 4, 'master, Track 1, Room and the bounce');
    const path = join(dir, 'values.cvaudio');
    await ok('save', { session: session.handle, path });
    await ok('close', { session: session.handle });

    const opened = await ok('open_session', { path });
    assert.match(opened.handle, /^s\d+$/);
    const info = await ok('session_info', { session: opened.handle });
    const track = info.tracks.find((t) => t.name === 'Track 1');
    assert.deepEqual(track.sends.map((s) => [s.target, s.level_db]), [['Room', -6]]);
    assert.equal(track.automation.length, 1);
    assert.equal(track.automation[0].target, 'volume');
    const bounce = info.tracks.filter((t) => t.kind === 'audio' && t.name !== 'Track 1');
    assert.equal(bounce.length, 1, 'the bounced track came back');
    assert.equal(bounce[0].clips, 1);

    // Mute the bounce, so the mix is the clip plus its send at -6 dB.
    await ok('tracks', { session: opened.handle, action: 'modify', track: bounce[0].id, mute: true });
    const mix = join(dir, 'mix.wav');
    await ok('mixdown', { session: opened.handle, path: mix, bits: 32, float: true });
    const probe = JSON.parse(spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', mix], { encoding: 'utf8' }).stdout);
    assert.equal(probe.streams[0].sample_rate, '48000');
    assert.equal(probe.streams[0].channels, 2);
    assert.equal(probe.streams[0].codec_name, 'pcm_f32le');
    const [clipLeft] = samplesOf(sine);
    const [mixLeft, mixRight] = samplesOf(mix);
    assert.equal(mixLeft.length, 48000);
    const gain = 1 + 10 ** (-6 / 20);
    for (const frame of [1, 12, 480, 24000, 47999]) {
      assert.ok(Math.abs(mixLeft[frame] - clipLeft[frame] * gain) < 1e-4, `frame ${frame}: ${mixLeft[frame]} vs ${clipLeft[frame] * gain}`);
      assert.ok(Math.abs(mixRight[frame] - mixLeft[frame]) < 1e-6, `frame ${frame}: the channels`);
    }
  });
});

// A call the client gives up on (the SDK sends notifications/cancelled when its signal
// aborts or its time-out ends) changes nothing and gets no reply; lengths that would
// outgrow any file are refused before anything changes; runs over files in which every
// file failed are failures that still carry their report; a format nobody writes is
// refused without waiting for the encoders' probe. The long file is twenty minutes of
// stereo noise made by sox, so that a rack of pitch shifts over it runs for seconds.
describe('cancelled calls, lengths, failed runs and quick refusals', () => {
  let client;
  const errors = [];
  const dir = mkdtempSync(join(tmpdir(), 'wl-mcp-cancel-'));
  const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-cancel-settings-'));
  const long = join(dir, 'long.wav');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The file's size, time and the hash of its head and tail: reading all of it takes long.
  const digest = (path) => {
    const { size, mtimeMs } = statSync(path);
    const fd = openSync(path, 'r');
    const head = Buffer.alloc(1 << 20);
    const tail = Buffer.alloc(1 << 20);
    readSync(fd, head, 0, head.length, 0);
    readSync(fd, tail, 0, tail.length, size - tail.length);
    closeSync(fd);
    return `${size} ${mtimeMs} ${createHash('sha256').update(head).update(tail).digest('hex')}`;
  };

  async function ok(name, args = {}) {
    const result = await client.callTool({ name, arguments: args });
    assert.notEqual(result.isError, true, `${name}: ${JSON.stringify(result.content)}`);
    return JSON.parse(result.content.at(-1).text);
  }
  async function refused(name, args) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, `${name} should have been refused`);
    return result;
  }
  // Starts a call that the returned function aborts; `outcome` settles with the call's
  // answer, or with the error its abort gave the client.
  function abortable(name, args) {
    const controller = new AbortController();
    const outcome = client.callTool({ name, arguments: args }, undefined, { signal: controller.signal, timeout: 300_000 })
      .then((answer) => ({ answer }), (error) => ({ error }));
    return { outcome, abort: () => controller.abort('given up') };
  }
  async function assertGivenUp(call) {
    const { answer, error } = await call.outcome;
    assert.equal(answer, undefined, `the call was answered: ${JSON.stringify(answer)}`);
    assert.match(String(error), /given up/);
  }

  before(async () => {
    const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', long, 'synth', '1200', 'whitenoise', 'vol', '0.25']);
    assert.equal(made.status, 0, String(made.stderr));
    const transport = new StdioClientTransport({
      command: program, args: ['mcp'], env: { WAVELARK_CLI_SETTINGS_DIR: settings }, stderr: 'ignore',
    });
    client = new Client({ name: 'wavelark-cancel', version: '1.0.0' });
    // A reply to a cancelled request would arrive for an id the client has forgotten.
    client.onerror = (error) => errors.push(String(error));
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(settings, { recursive: true, force: true });
  });

  test('a format nobody writes is refused before the encoders are probed', async () => {
    // The first export of the process: before, the refusal waited for the probe of every encoder.
    await ok('new_file', { name: 'Blank', sample_rate: 48000, channel_count: 1 });
    await ok('generate', { kind: 'silence', duration: 480 });
    // The formats as declared (list_open names them) load the encoders' libraries; what is
    // timed is the refusal alone, which before waited for test encodes of every encoder.
    assert.ok((await ok('list_open')).export_formats.length > 0);
    // That it measures no encoder is shown in the headless tests; the time is printed.
    const started = performance.now();
    const result = await refused('export_file', { path: join(dir, 'a.xyz') });
    const took = performance.now() - started;
    assert.match(result.content[0].text, /^No export format is known for "a\.xyz"\. Give "format": one of wav, /);
    console.log(`an unknown format refused after ${took.toFixed(1)} ms`);
    await ok('close', { file: 'Blank', discard: true });
  });

  test('a cancelled effect leaves the file as it was, and a ping after it is answered', async () => {
    const before = digest(long);
    const opened = await ok('open_file', { path: long });
    assert.equal(opened.frames, 1200 * 48000);
    const blocks = blockSizes(settings);
    const rack = abortable('apply_rack', { file: opened.handle, ...LONG_RACK });
    await untilWriting(settings, blocks, rack.outcome);
    rack.abort();
    await assertGivenUp(rack);
    const sent = performance.now();
    assert.deepEqual(await client.ping(), {});
    console.log(`a cancelled rack: the ping after it waited ${(performance.now() - sent).toFixed(1)} ms`);

    const info = await ok('file_info', { file: opened.handle });
    assert.equal(info.modified, false);
    assert.equal(info.can_undo, false);
    assert.equal(info.frames, 1200 * 48000);
    assert.equal((await refused('undo', { file: opened.handle })).content[0].text, 'There is nothing to undo.');
    assert.equal(digest(long), before);
    // The samples in the document are those of the file: its export matches it bit for bit.
    const copy = join(dir, 'copy.wav');
    await ok('export_file', { file: opened.handle, path: copy, range: [0, 480000], bits: 16 });
    const original = spawnSync('sox', [long, '-t', 's16', '-', 'trim', '0s', '480000s'], { maxBuffer: 1 << 26 }).stdout;
    const exported = spawnSync('sox', [copy, '-t', 's16', '-'], { maxBuffer: 1 << 26 }).stdout;
    assert.ok(original.length === 480000 * 4 && original.equals(exported));
  });

  test('a cancelled request still waiting behind a running one never runs', async () => {
    const blocks = blockSizes(settings);
    const rack = abortable('apply_rack', { file: 'long.wav', ...LONG_RACK });
    const gain = abortable('edit', { file: 'long.wav', op: 'gain', gain_db: -6 });
    await untilWriting(settings, blocks, rack.outcome);
    gain.abort();
    rack.abort();
    await assertGivenUp(gain);
    await assertGivenUp(rack);
    // Answered in order: a reply to either would have come before the ping's.
    assert.deepEqual(await client.ping(), {});
    const info = await ok('file_info', { file: 'long.wav' });
    assert.equal(info.modified, false);
    assert.equal(info.can_undo, false);
    assert.deepEqual(errors, []);
  });

  test('a long analysis is cancelled too', async () => {
    // Twenty minutes take a few hundred milliseconds on a quiet machine: the cancel has to
    // come while the analysis runs. Should a busy machine have let the client sleep past its
    // end (answered, or the answer crossing the cancel), it is sent again right behind the
    // call, where the server takes it as the analysis begins.
    for (const after of [60, 0]) {
      const stats = abortable('statistics', { file: 'long.wav' });
      await sleep(after);
      stats.abort();
      const { answer } = await stats.outcome;
      // Read after any answer that crossed the cancel, which the server sent before it.
      const sent = performance.now();
      assert.deepEqual(await client.ping(), {});
      const waited = performance.now() - sent;
      if (after > 0 && (answer !== undefined || errors.length > 0)) {
        errors.length = 0;
        continue;
      }
      await assertGivenUp(stats);
      console.log(`a cancelled analysis: the ping after it waited ${waited.toFixed(1)} ms`);
      break;
    }
    assert.deepEqual(errors, []);
  });

  test('an edit or generate that would outgrow the longest file is refused before anything changes', async () => {
    const limit = 'a file grows to at most 4294967295 frames (24:51:18).';
    const insert = await refused('edit', { file: 'long.wav', op: 'insert_silence', at: 0, length: 9e15 });
    // 9e15 + 57600000 frames are 187500001200 s: 52083333 hours and 40 minutes.
    assert.equal(insert.content[0].text,
      `The file would be 9000000057600000 frames long (52083333:40:00 at 48000 Hz); ${limit}`);
    const generated = await refused('generate', { file: 'long.wav', kind: 'silence', duration: '25:00:00', at: 'end' });
    assert.equal(generated.content[0].text,
      `The file would be ${57600000 + 25 * 3600 * 48000} frames long (25:20:00 at 48000 Hz); ${limit}`);
    const info = await ok('file_info', { file: 'long.wav' });
    assert.equal(info.frames, 1200 * 48000);
    assert.equal(info.can_undo, false);
    // Growing up to the limit is still allowed.
    await ok('edit', { file: 'long.wav', op: 'insert_silence', at: 'end', length: '1s' });
    assert.equal((await ok('undo', { file: 'long.wav' })).frames, 1200 * 48000);
    const schema = (await client.listTools()).tools.find((t) => t.name === 'edit').inputSchema;
    assert.match(schema.properties.length.description, /A file grows to at most 4294967295 frames \(24:51:18 at 48 kHz\)/);
  });

  test('a mixdown with a medium gone leaves the good mixdown at its target', async () => {
    const kept = join(dir, 'kept.wav');
    const gone = join(dir, 'gone.wav');
    for (const path of [kept, gone])
      assert.equal(spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', path, 'synth', '0.5', 'sine', '440']).status, 0);
    const session = await ok('new_session', { name: 'Gone', tracks: 2 });
    await ok('clips', { session: session.handle, action: 'add', track: 'Track 1', path: kept });
    await ok('clips', { session: session.handle, action: 'add', track: 'Track 2', path: gone });
    const target = join(dir, 'gone-mix.wav');
    await ok('mixdown', { session: session.handle, path: target });
    const good = readFileSync(target);
    rmSync(gone);
    const result = await refused('mixdown', { session: session.handle, path: target, overwrite: true });
    assert.deepEqual(result.content, [{ type: 'text', text: 'The mixdown is incomplete: gone.wav could not be found.' }]);
    assert.ok(readFileSync(target).equals(good));
    await ok('close', { session: session.handle, discard: true });
  });

  test('a run over files in which every file failed is an error that keeps its report', async () => {
    const notAudio = join(dir, 'notes.wav');
    writeFileSync(notAudio, 'not audio at all');
    const empty = join(dir, 'empty.flac');
    writeFileSync(empty, '');
    const matched = await refused('match_loudness', { files: [notAudio, empty], folder: join(dir, 'matched') });
    assert.equal(matched.content[0].text, 'No file was written: 2 files failed ("files" says why for each).');
    const matchReport = JSON.parse(matched.content[1].text);
    assert.equal(matchReport.done, 0);
    assert.equal(matchReport.failed, 2);
    assert.equal(matchReport.files.length, 2);

    const batch = await refused('batch_process', { files: [notAudio], folder: join(dir, 'batch'), format: 'flac' });
    assert.equal(batch.content[0].text, 'No file was written: the file failed ("files" says why).');
    const batchReport = JSON.parse(batch.content[1].text);
    assert.equal(batchReport.done, 0);
    assert.equal(batchReport.failed, 1);
    assert.equal(batchReport.files[0].source, notAudio);
    assert.equal(batchReport.files[0].state, 'failed');
  });
});

// Long work over a long file: an effect that would make a file longer than any file may be
// is refused before it runs; a cancel stops every effect at once, whatever phase it is in,
// leaving the file as it was; and the server ends at once on a signal, cancelling the
// running call and leaving no run folder behind, as it does when the SDK closes it while
// a call runs. The long file is twenty minutes of stereo noise made by sox: long enough
// that every effect runs for seconds, and every phase (reading, measuring, rendering,
// writing) is reached by the cancels at their times.
describe('the length limit through effects, cancels of every effect, and the end on a signal', () => {
  const dir = mkdtempSync(join(tmpdir(), 'wl-mcp-long-'));
  const long = join(dir, 'long.wav');
  const minutes = 20;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const runFolders = (settings) => {
    try {
      return readdirSync(join(settings, 'Temp')).filter((name) => name.startsWith('run-'));
    } catch {
      return [];
    }
  };

  // A server of its own in a settings folder of its own.
  async function serve() {
    const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-long-settings-'));
    const transport = new StdioClientTransport({
      command: program, args: ['mcp'], env: { WAVELARK_CLI_SETTINGS_DIR: settings }, stderr: 'ignore',
    });
    const client = new Client({ name: 'wavelark-long', version: '1.0.0' });
    const errors = [];
    client.onerror = (error) => errors.push(String(error));
    let closedAt;
    const closed = new Promise((resolve) => { client.onclose = () => { closedAt = performance.now(); resolve(); }; });
    await client.connect(transport);
    const ok = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 300_000 });
      assert.notEqual(result.isError, true, `${name}: ${JSON.stringify(result.content)}`);
      return JSON.parse(result.content.at(-1).text);
    };
    const refused = async (name, args) => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, `${name} should have been refused: ${JSON.stringify(result.content)}`);
      return result.content[0].text;
    };
    // A call the returned function aborts; `outcome` settles with its answer or the abort's error.
    const abortable = (name, args) => {
      const controller = new AbortController();
      const outcome = client.callTool({ name, arguments: args }, undefined, { signal: controller.signal, timeout: 300_000 })
        .then((answer) => ({ answer }), (error) => ({ error }));
      return { outcome, abort: () => controller.abort('given up') };
    };
    return { client, transport, settings, errors, ok, refused, abortable, closed, closedAt: () => closedAt };
  }

  // Runs the call twice, cancelled once early (reading, measuring, setting up) and once late
  // (rendering, writing): the ping after each cancel is answered (how long it waited is
  // printed; wl-bench --benchmark_filter=PingAfterCancel measures it), and what `untouched`
  // picks of the file's facts stays `baseline`. A quick call may have ended before the late
  // cancel, or as it was sent (it is undone then), but never before the early one: the
  // quickest, reverse, takes a quarter of a second over the twenty minutes on a fast machine.
  // Should a busy machine have let the client sleep past the end of it all the same, the early
  // cancel is sent again right behind the call, where the server takes it as the call begins.
  async function cancelEarlyAndLate(server, label, name, args, untouched, baseline) {
    const early = 100;
    for (const planned of [early, 1500]) {
      for (let after = planned; ; after = 0) {
        const errors = server.errors.length;
        const call = server.abortable(name, args);
        await sleep(after);
        call.abort();
        const { answer } = await call.outcome;
        const sent = performance.now();
        assert.deepEqual(await server.client.ping(), {});
        const waited = performance.now() - sent;
        // An answer that crossed the cancel on its way came for an id the client had given up
        // (read before the ping's, which the server sends after it): the call had ended, as one
        // answered before the cancel, and its work is taken back.
        const crossed = server.errors.slice(errors);
        if (answer !== undefined || crossed.length > 0) {
          assert.ok(after > 0, `${label} ended before a cancel sent right behind it`);
          for (const error of crossed)
            assert.match(error, /^Error: Received a response for an unknown message ID: /, label);
          server.errors.length = errors;
          await server.ok('undo', {});
          assert.deepEqual(untouched(await server.ok('file_info', {})), baseline, `${label} taken back`);
          if (after === early)
            continue;
          break;
        }
        console.log(`${label} cancelled after ${after} ms: the ping waited ${waited.toFixed(1)} ms`);
        assert.deepEqual(untouched(await server.ok('file_info', {})), baseline, label);
        break;
      }
    }
  }

  before(() => {
    const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', long, 'synth', String(minutes * 60),
      'whitenoise', 'vol', '0.25']);
    assert.equal(made.status, 0, String(made.stderr));
  });

  after(() => {
    rmSync(dir, { recursive: true, force: true });
  });

  test('an effect, rack or tail that would outgrow the longest file is refused before it runs', async () => {
    const server = await serve();
    const { ok, refused } = server;
    try {
      const limit = 'a file grows to at most 4294967295 frames (24:51:18).';
      await ok('new_file', { name: 'Edge', sample_rate: 48000, channel_count: 1 });
      await ok('generate', { kind: 'tone', duration: 48000 });
      const grown = await ok('edit', { op: 'insert_silence', at: 'end', length: 4294919285 });
      assert.equal(grown.frames, 4294967285);
      // The first second stretched to four: 144000 frames more than the file had.
      assert.equal(await refused('apply_effect', { effect: 'stretch', params: { ratio: 400 }, range: [0, 48000] }),
        `The file would be 4295111285 frames long (24:51:21 at 48000 Hz); ${limit}`);
      // A generator makes its own length: two seconds in place of the first one.
      assert.equal(await refused('apply_effect', { effect: 'generateSilence', params: { length: 2000 }, range: [0, 48000] }),
        `The file would be 4295015285 frames long (24:51:19 at 48000 Hz); ${limit}`);
      // Tails inserted after the range, or mixed past the end of the file.
      for (const [name, args] of [
        ['apply_effect', { effect: 'studioReverb', range: [0, 48000], tail: 'extend' }],
        ['apply_effect', { effect: 'echo', range: [0, 48000], tail: 'extend' }],
        ['apply_effect', { effect: 'echo', range: [4294919285, 4294967285], tail: 'mix' }],
        ['apply_rack', { effects: [{ effect: 'delay' }], range: [0, 48000], tail: 'extend' }],
      ]) {
        assert.match(await refused(name, args),
          /^The file would be 429\d{7} frames long \(24:5\d:\d\d at 48000 Hz\); a file grows to at most 4294967295 frames \(24:51:18\)\.$/,
          JSON.stringify(args));
      }
      const info = await ok('file_info', {});
      assert.equal(info.frames, 4294967285);
      assert.equal((await ok('undo', {})).frames, 48000);
      // What stays within the limit still runs.
      assert.equal((await ok('apply_effect', { effect: 'stretch', params: { ratio: 200 }, range: [0, 48000] })).frames, 96000);
      const tools = (await server.client.listTools()).tools;
      const tail = tools.find((t) => t.name === 'apply_effect').inputSchema.properties.tail.description;
      assert.match(tail, /A file grows to at most 4294967295 frames \(24:51:18 at 48 kHz\)/);
    } finally {
      await server.client.close();
      rmSync(server.settings, { recursive: true, force: true });
    }
  });

  test('a cancel stops every effect at once, and the ping after it is answered', async () => {
    const server = await serve();
    const { client, ok } = server;
    try {
      const opened = await ok('open_file', { path: long });
      assert.equal(opened.frames, minutes * 60 * 48000);
      const print = await ok('noise_print', { range: [0, 48000] });
      // What a cancelled call must leave as it found it.
      const untouched = ({ modified, can_undo, frames }) => ({ modified, can_undo, frames });
      const baseline = untouched(await ok('file_info', {}));
      const effects = [
        ['noiseReduction', { params: { noisePrint: print.noise_print } }],
        ['pitchShift', { params: { semitones: 3 } }],
        ['stretch', { params: { ratio: 150 } }],
        ['deClicker', {}],
        ['deClip', {}],
        ['reverse', {}],
        ['fadeOut', {}],
        ['studioReverb', {}],
      ];
      for (const [effect, extra] of effects)
        await cancelEarlyAndLate(server, effect, 'apply_effect', { effect, range: 'all', ...extra }, untouched, baseline);
      assert.deepEqual(server.errors, []);
    } finally {
      await client.close();
      rmSync(server.settings, { recursive: true, force: true });
    }
  });

  // An hour of tone or noise is made and written piece by piece, as the effects are: a cancel
  // at the start (where the whole hour used to be allocated) or in the middle is answered
  // at once, and the server never holds the whole. Noise is scaled to its level by its peak
  // over all of it, found before the first piece is written.
  test('a generate over an hour stops at a cancel, and a long one is made in little memory', async () => {
    const server = await serve();
    const { client, ok } = server;
    try {
      await ok('new_file', { name: 'Made', sample_rate: 48000, channel_count: 2 });
      const untouched = ({ modified, can_undo, frames }) => ({ modified, can_undo, frames });
      const baseline = untouched(await ok('file_info', {}));
      for (const kind of ['tone', 'noise'])
        await cancelEarlyAndLate(server, kind, 'generate', { kind, duration: '3600s' }, untouched, baseline);
      const made = await ok('generate', { kind: 'noise', duration: '10:00', params: { seed: 5, level: -12 } });
      assert.deepEqual(made.generated, { kind: 'noise', at: 0, frames: 600 * 48000 });
      assert.ok(Math.abs((await ok('statistics', {})).total.peak_db - -12) < 0.001);
      // Ten minutes of stereo floats alone are 230 MB; the effects stay near 64 MB.
      const status = readFileSync(`/proc/${server.transport.pid}/status`, 'utf8');
      const peakMb = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) / 1024;
      assert.ok(peakMb < 128, `the server's memory peaked at ${Math.round(peakMb)} MB`);
      assert.deepEqual(server.errors, []);
    } finally {
      await client.close();
      rmSync(server.settings, { recursive: true, force: true });
    }
  });

  // Cancels the call once the files `written` gives the sizes of hold `bytes`: the call gets no
  // answer, the ping after it is answered, and the files go all the same while the server runs
  // on. That the answer does not wait for the freeing (gigabytes take a good part of a second)
  // is shown in order by the console program's tests (a cancelled call is answered while its
  // freeing is held back); how long the ping waited is printed, and wl-bench
  // --benchmark_filter=PingAfterCancel measures it.
  async function cancelOnceWritten(server, call, written, bytes) {
    const deadline = performance.now() + 240_000;
    while (written().reduce((sum, size) => sum + size, 0) < bytes && performance.now() < deadline)
      await sleep(20);
    call.abort();
    assert.equal((await call.outcome).answer, undefined, 'the call ended before the cancel');
    // Freeing 1.6 GB takes 110-150 ms on a quiet machine; the answer a few milliseconds.
    const sent = performance.now();
    assert.deepEqual(await server.client.ping(), {});
    console.log(`cancelled once ${bytes / 1e9} GB were written: the ping waited ${(performance.now() - sent).toFixed(1)} ms`);
    const gone = performance.now() + 10_000;
    while (written().length > 0 && performance.now() < gone)
      await sleep(20);
    assert.deepEqual(written(), []);
  }

  // The sizes of the files in `folder` whose names `pick` takes.
  const sizesIn = (folder, pick) => {
    try {
      return readdirSync(folder).filter(pick).map((name) => {
        try {
          return statSync(join(folder, name)).size;
        } catch {
          return 0; // freed between the listing and the look
        }
      });
    } catch {
      return [];
    }
  };

  test('a late cancel is answered before its temporary audio is freed, which goes all the same', async () => {
    const server = await serve();
    const { ok, abortable } = server;
    const blockFiles = () => [...blockSizes(server.settings).values()];
    try {
      await ok('open_file', { path: long });
      const untouched = ({ modified, can_undo, frames, sample_rate }) => ({ modified, can_undo, frames, sample_rate });
      const baseline = untouched(await ok('file_info', {}));
      // Twenty minutes at 192 kHz are 1.84 GB of floats: cancelled once 1.6 GB are written.
      await cancelOnceWritten(server, abortable('edit', { op: 'convert', sample_rate: 192000 }), blockFiles, 1.6e9);
      assert.deepEqual(untouched(await ok('file_info', {})), baseline);
      assert.deepEqual(server.errors, []);
    } finally {
      await server.client.close();
    }
    assert.deepEqual(runFolders(server.settings), []);
    rmSync(server.settings, { recursive: true, force: true });
  });

  // An export is written into a hidden side file beside its target, which replaces the
  // target only once whole.
  test('a late-cancelled export is answered before its side file is freed, and the old file stays', async () => {
    const server = await serve();
    const folder = mkdtempSync(join(dir, 'export-'));
    const target = join(folder, 'out.wav');
    writeFileSync(target, 'the file that was there');
    const sideFiles = () => sizesIn(folder, (name) => name.startsWith('.~'));
    try {
      await server.ok('open_file', { path: long });
      // Twenty minutes as eight channels of floats are 1.84 GB: cancelled once 1 GB is written.
      const call = server.abortable('export_file',
        { path: target, overwrite: true, channel_count: 8, bits: 32, float: true });
      await cancelOnceWritten(server, call, sideFiles, 1e9);
      assert.equal(readFileSync(target, 'utf8'), 'the file that was there');
      assert.deepEqual(server.errors, []);
    } finally {
      await server.client.close();
    }
    assert.deepEqual(readdirSync(folder), ['out.wav']);
    rmSync(server.settings, { recursive: true, force: true });
  });

  // The other tools that write a file cancelled late, each in a server of its own. Each
  // writes the twenty minutes as eight channels of floats (1.84 GB) into `out.wav`, where a
  // file was, and is cancelled once the side file and the rendered temporary audio (a
  // session's render: 460 MB in stereo, 1.38 GB in 5.1; a batch's effect: 460 MB) hold
  // `bytes`, so that the rendering is over and the file is being written.
  const eightFloats = { overwrite: true, format: 'wav', channel_count: 8, bits: 32, float: true };
  const lateCancels = [
    ['mixdown', 1.2e9, async ({ ok }, target) => {
      await ok('new_session', { tracks: 1 });
      await ok('clips', { action: 'add', track: 'Track 1', path: long });
      return ['mixdown', { path: target, ...eightFloats }];
    }],
    // Into the session's media folder, as 32-bit floats of the master's six channels.
    ['bounce to a new track', 1.8e9, async ({ ok }) => {
      await ok('new_session', { tracks: 1, master: '5.1' });
      await ok('clips', { action: 'add', track: 'Track 1', path: long });
      return ['bounce', { tracks: ['Track 1'] }];
    }],
    ['range-marker export', 1e9, async ({ ok }, target) => {
      await ok('open_file', { path: long });
      await ok('markers', { action: 'add', name: 'All', start: 0, end: minutes * 60 * 48000 });
      return ['markers', { action: 'export_ranges', folder: join(target, '..'), name_template: 'out', ...eightFloats }];
    }],
    ['batch_process', 1.2e9, async (server, target) => [
      'batch_process',
      { files: [long], folder: join(target, '..'), name_template: 'out', effects: [{ effect: 'amplify', params: { gain: -3 } }],
        ...eightFloats }]],
    ['match_loudness', 1e9, async (server, target) => [
      'match_loudness', { files: [long], folder: join(target, '..'), name_template: 'out', ...eightFloats }]],
  ];
  for (const [kind, bytes, prepare] of lateCancels) {
    test(`a late-cancelled ${kind} is answered before its written audio is freed, and the old file stays`, async () => {
      const server = await serve();
      const folder = mkdtempSync(join(dir, 'late-'));
      const target = join(folder, 'out.wav');
      writeFileSync(target, 'the file that was there');
      const sideFiles = (at) => {
        try {
          return readdirSync(at, { recursive: true }).filter((name) => basename(name).startsWith('.~'))
            .map((name) => join(at, name));
        } catch {
          return [];
        }
      };
      const written = () => [...sideFiles(folder), ...sideFiles(server.settings)]
        .concat(runFolders(server.settings).flatMap((run) => readdirSync(join(server.settings, 'Temp', run))
          .filter((name) => name.endsWith('.cvblk')).map((name) => join(server.settings, 'Temp', run, name))))
        .flatMap((path) => {
          try {
            return [statSync(path).size];
          } catch {
            return []; // freed between the listing and the look
          }
        });
      try {
        const [name, args] = await prepare(server, target);
        await cancelOnceWritten(server, server.abortable(name, args), written, bytes);
        assert.equal(readFileSync(target, 'utf8'), 'the file that was there');
        assert.deepEqual(server.errors, []);
      } finally {
        await server.client.close();
      }
      assert.deepEqual(readdirSync(folder), ['out.wav']);
      assert.deepEqual(runFolders(server.settings), []);
      rmSync(server.settings, { recursive: true, force: true });
    });
  }

  // Cancels near a call's end, up to its commit point (the rename over the target, the
  // result going into the document, a batch's commit): the cancel wins, so files, the
  // document and its history stay as they were, no reply is sent for the cancelled id, and
  // the ping after it is answered. How long it waited, the slow last steps (bringing the
  // written file to the disk, closing the rendered audio) included, is printed, and wl-bench
  // --benchmark_filter=PingAfterCancel measures it. Each row cancels once 80, 90,
  // 95 and 99 % of what the call writes (its side file, or its rendered temporary audio)
  // is written, and once all of it is, when only the last steps are left; the picture,
  // which writes its file in one piece after seconds of encoding, at those fractions of
  // the time a whole call takes. The figures are printed for the record.
  const fractions = [0.8, 0.9, 0.95, 0.99, 1];
  const sha256 = (path) => {
    try {
      return createHash('sha256').update(readFileSync(path)).digest('hex').slice(0, 16);
    } catch {
      return 'absent';
    }
  };
  const newBlockBytes = (server, before) => [...blockSizes(server.settings)]
    .filter(([path]) => !before.has(path)).map(([, size]) => size);
  const blockNames = (server) => new Set(blockSizes(server.settings).keys());
  const endCancels = [
    // A file saved over itself after a small edit: 230 MB into a side file beside it.
    ['save', async ({ ok }, folder) => {
      const path = join(folder, 'saved.wav');
      writeFileSync(path, readFileSync(long));
      await ok('open_file', { path });
      await ok('edit', { op: 'gain', gain_db: -1, range: [0, 48000] });
      return { name: 'save', args: {}, file: path, sides: () => sizesIn(folder, (n) => n.startsWith('.~')) };
    }],
    ['export_file', async ({ ok }, folder) => {
      const path = join(folder, 'out.wav');
      writeFileSync(path, 'the file that was there');
      await ok('open_file', { path: long });
      return { name: 'export_file', args: { path, overwrite: true }, file: path,
        restore: () => writeFileSync(path, 'the file that was there'),
        sides: () => sizesIn(folder, (n) => n.startsWith('.~')) };
    }],
    // Rendered into temporary audio (460 MB of floats), which the document takes at the end.
    ['apply_effect', async (server) => {
      await server.ok('open_file', { path: long });
      return { name: 'apply_effect', args: { effect: 'amplify', params: { gain: -3 }, range: 'all' }, blocks: true,
        restore: ({ ok }) => ok('undo', {}) };
    }],
    ['batch', async (server) => {
      await server.ok('open_file', { path: long });
      return { name: 'batch', blocks: true, restore: ({ ok }) => ok('undo', {}), args: { calls: [
        { tool: 'apply_effect', arguments: { effect: 'amplify', params: { gain: -3 }, range: 'all' } },
        { tool: 'apply_effect', arguments: { effect: 'compressor', range: 'all' } }] } };
    }],
    // A favorite of four steps, each an undo step of its own rendered in turn: every one of
    // these cancels comes before the run's end, which takes back the steps already in place.
    ['favorites run', async (server) => {
      await server.ok('favorites', { action: 'save', name: 'Four', steps: [
        { rack: [{ effect: 'studioReverb' }] }, { op: 'reverse' }, { rack: [{ effect: 'compressor' }] }, { op: 'invert' }] });
      await server.ok('open_file', { path: long });
      return { name: 'favorites', blocks: true, undo: 4, restore: ({ ok }) => ok('undo', { steps: 4 }),
        args: { action: 'run', name: 'Four' } };
    }],
    // Two minutes drawn 2560 x 2048: seconds of encoding, most of the call. The picture
    // (7 MB) is more than a reply carries, so it is only in the file, as the 25 MB of a
    // 4096 x 4096 one would be.
    ['render_spectrogram', async ({ ok }, folder) => {
      const path = join(folder, 'picture.png');
      writeFileSync(path, 'the picture that was there');
      await ok('open_file', { path: long });
      return { name: 'render_spectrogram', timed: true, file: path, restore: () => writeFileSync(path, 'the picture that was there'),
        args: { width: 2560, height: 2048, range: [0, 120 * 48000], output_path: path } };
    }],
  ];
  for (const [kind, prepare] of endCancels) {
    test(`a ${kind} cancelled near its end changes nothing, and the ping after it is answered`, async () => {
      const server = await serve();
      const folder = mkdtempSync(join(dir, 'end-'));
      const figures = [];
      try {
        const row = await prepare(server, folder);
        const state = async () => {
          const { modified, can_undo, undo_text, frames } = await server.ok('file_info', {});
          return { modified, can_undo, undo_text, frames, file: row.file ? sha256(row.file) : undefined };
        };
        const baseline = await state();
        // What the whole call writes (or, for the picture, how long it takes), measured on
        // one run that is let finish and then taken back, or on the same file exported.
        let whole = 0;
        if (row.sides) {
          const measured = join(folder, 'whole.wav');
          await server.ok('export_file', { path: measured });
          whole = statSync(measured).size;
          rmSync(measured);
        } else if (row.blocks) {
          const before = blockNames(server);
          await server.ok(row.name, row.args);
          whole = newBlockBytes(server, before).reduce((sum, size) => sum + size, 0);
          await server.ok('undo', { steps: row.undo ?? 1 });
        } else if (row.timed) {
          const started = performance.now();
          await server.ok(row.name, { ...row.args, output_path: join(folder, 'whole.png') });
          whole = performance.now() - started;
        }
        assert.ok(whole > 0, `${kind}: nothing measured`);
        for (const fraction of fractions) {
          for (let attempt = 1; ; ++attempt) {
            const errors = server.errors.length;
            const before = blockNames(server);
            const started = performance.now();
            const call = server.abortable(row.name, row.args);
            let settled;
            call.outcome.then(() => { settled ??= performance.now(); });
            if (row.timed) {
              await sleep(whole * fraction * 0.98);
            } else {
              // At 100 %, all of it: only the flush or the close of what was written is left.
              const written = () => (row.blocks ? newBlockBytes(server, before) : row.sides())
                .reduce((sum, size) => sum + size, 0);
              const deadline = performance.now() + 240_000;
              while (written() < whole * fraction && settled === undefined && performance.now() < deadline)
                await sleep(1);
            }
            if (settled === undefined)
              call.abort();
            const { answer } = await call.outcome;
            const sent = performance.now();
            assert.deepEqual(await server.client.ping(), {});
            const waited = performance.now() - sent;
            const after = await state();
            // The call ended before the cancel was sent, or crossed it on the way (its answer
            // came for an id the client had given up): a cancel after the commit point, which
            // is answered honestly. The call is taken back and tried again, earlier.
            const late = answer !== undefined || server.errors.length > errors;
            if (late && row.restore && attempt < 6 && JSON.stringify(after) !== JSON.stringify(baseline)) {
              whole = row.timed ? Math.min(whole, (settled ?? performance.now()) - started) : whole;
              server.errors.length = errors;
              await row.restore(server);
              continue;
            }
            figures.push(`${Math.round(fraction * 100)} %: ping ${waited.toFixed(1)} ms, ${after.file ?? 'document'} ${
              JSON.stringify({ modified: after.modified, can_undo: after.can_undo })}`);
            assert.equal(answer, undefined, `${kind} at ${fraction}: the call ended before the cancel`);
            assert.deepEqual(after, baseline, `${kind} at ${fraction}`);
            break;
          }
        }
        assert.deepEqual(server.errors, []);
      } finally {
        console.log(`${kind} cancelled near its end:\n  ${figures.join('\n  ')}`);
        await server.client.close();
      }
      assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('.~')), []);
      assert.deepEqual(runFolders(server.settings), []);
      rmSync(server.settings, { recursive: true, force: true });
    });
  }

  test('closing the client while a call runs leaves no run folder', async () => {
    const server = await serve();
    await server.ok('open_file', { path: long });
    assert.equal(runFolders(server.settings).length, 1);
    const blocks = blockSizes(server.settings);
    const call = server.abortable('apply_rack', LONG_RACK);
    await untilWriting(server.settings, blocks, call.outcome);
    const started = performance.now();
    // The SDK closes standard input, waits two seconds, then sends SIGTERM. The call, seconds
    // of work still, is never answered: the server ended before it (how soon is printed).
    await server.client.close();
    await server.closed;
    console.log(`closed while a call ran: the server ended after ${Math.round(server.closedAt() - started)} ms`);
    assert.match(String((await call.outcome).error), /Connection closed/);
    assert.deepEqual(runFolders(server.settings), []);
    rmSync(server.settings, { recursive: true, force: true });
  });

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} cancels the running call, removes the run folder and ends the server before the call's end`, async () => {
      const server = await serve();
      await server.ok('open_file', { path: long });
      const blocks = blockSizes(server.settings);
      const call = server.abortable('apply_rack', LONG_RACK);
      await untilWriting(server.settings, blocks, call.outcome);
      assert.equal(runFolders(server.settings).length, 1);
      const sent = performance.now();
      process.kill(server.transport.pid, signal);
      await server.closed;
      console.log(`${signal}: the server ended after ${Math.round(server.closedAt() - sent)} ms`);
      // Never answered: the rack over the twenty minutes runs for seconds more.
      assert.match(String((await call.outcome).error), /Connection closed/);
      assert.deepEqual(runFolders(server.settings), []);
      await server.client.close();
      rmSync(server.settings, { recursive: true, force: true });
    });
  }
});

// A cancel of a call that saves several files is decided by its first commit: before the first
// file is in place the call stops, gets no reply and leaves every file and item as it was; once
// one is in place the cancel is too late, and the call saves the rest and answers. Never some
// files saved and the others not. Driven over the raw lines of standard input and output, so
// that the cancel names a request id of the test's own and a late answer is seen as sent. Two
// minutes of stereo floats (23 MB each) make the second save long enough for a cancel to land
// while it runs; the times are printed.
//
// The moments are caught on a still server: each change in the folder (the kernel queues them,
// so none is lost however late the test runs) stops the server (SIGSTOP, waited for until every
// thread of it is stopped), the disk is read, and the cancel, when its moment has come, is sent
// before the server goes on. A test that ran too late to see the moment (the server was past it
// at the first change the test looked at) lets the save end and saves again; after five such
// tries the case is reported skipped, never passed.
describe('a cancel of save all decided by its first commit', () => {
  const dir = mkdtempSync(join(tmpdir(), 'wl-mcp-commits-'));
  const sources = ['first.wav', 'second.wav'].map((name) => join(dir, name));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  before(() => {
    for (const source of sources) {
      const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '32', '-e', 'floating-point', source,
        'synth', '60', 'whitenoise', 'vol', '0.25']);
      assert.equal(made.status, 0, String(made.stderr));
    }
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  // The server over its own lines: `request` sends a request and settles with its reply,
  // `notify` sends a notification, `replied` tells whether a reply with that id came.
  function rawServer(settings) {
    const child = spawn(program, ['mcp'], { env: { ...process.env, WAVELARK_CLI_SETTINGS_DIR: settings },
      stdio: ['pipe', 'pipe', 'ignore'] });
    const replies = new Map();
    const waiting = new Map();
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
        const reply = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        replies.set(reply.id, reply);
        waiting.get(reply.id)?.(reply);
      }
    });
    const send = (message) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
    const request = (id, method, params) => new Promise((resolve) => {
      waiting.set(id, resolve);
      send({ id, method, params });
    });
    // Every thread of the process stopped (state T), or the process gone.
    const stopped = () => {
      try {
        return readdirSync(`/proc/${child.pid}/task`).every((task) => {
          const stat = readFileSync(`/proc/${child.pid}/task/${task}/stat`, 'utf8');
          return 'tT'.includes(stat.charAt(stat.lastIndexOf(')') + 2));
        });
      } catch {
        return true;
      }
    };
    return {
      child,
      request,
      notify: (method, params) => send({ method, params }),
      replied: (id) => replies.get(id),
      freeze: async () => {
        child.kill('SIGSTOP');
        while (!stopped())
          await sleep(1);
      },
      thaw: () => child.kill('SIGCONT'),
      end: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGCONT'); child.stdin.end(); }),
    };
  }

  // Each moment: when it has come, and when the server is past it.
  const moments = [
    ['while the first file is written', ({ sideFiles, replaced }) => sideFiles > 0 && replaced === 0,
      ({ replaced }) => replaced >= 1],
    ['once the first file is in place', ({ replaced }) => replaced === 1, ({ replaced }) => replaced === 2],
  ];
  for (const [moment, due, past] of moments) {
    test(`save all cancelled ${moment}`, async (t) => {
      const settings = mkdtempSync(join(tmpdir(), 'wl-mcp-commits-settings-'));
      const folder = mkdtempSync(join(dir, 'run-'));
      const files = sources.map((source) => {
        const copy = join(folder, basename(source));
        writeFileSync(copy, readFileSync(source));
        return copy;
      });
      const server = rawServer(settings);
      let id = 0;
      const call = async (name, args) => {
        const reply = await server.request(++id, 'tools/call', { name, arguments: args });
        assert.notEqual(reply.result.isError, true, `${name}: ${JSON.stringify(reply.result)}`);
        return JSON.parse(reply.result.content.at(-1).text);
      };
      let watcher;
      try {
        await server.request(++id, 'initialize', { protocolVersion: LATEST_PROTOCOL_VERSION, capabilities: {},
          clientInfo: { name: 'wavelark-commits', version: '1.0.0' } });
        for (const file of files)
          await call('open_file', { path: file });
        let caught;
        for (let attempt = 1; attempt <= 5 && !caught; ++attempt) {
          for (const file of ['w1', 'w2'])
            await call('edit', { file, op: 'gain', gain_db: -6 });
          const nodes = files.map((file) => statSync(file).ino);
          const state = () => ({
            replaced: files.filter((file, i) => statSync(file).ino !== nodes[i]).length,
            sideFiles: readdirSync(folder).filter((name) => name.startsWith('.~')).length,
          });
          const saveId = ++id;
          const started = performance.now();
          let looking = false;
          let over = false;
          let decided;
          const decision = new Promise((resolve) => {
            watcher = watch(folder, async () => {
              if (looking || decided)
                return;
              looking = true;
              await server.freeze();
              // A change looked at after the save's end belongs to no attempt.
              if (over) {
                server.thaw();
                return;
              }
              const now = state();
              if (!server.replied(saveId) && due(now)) {
                decided = { atCancel: now, cancelledAt: performance.now() - started };
                server.notify('notifications/cancelled', { requestId: saveId, reason: 'given up' });
              } else if (server.replied(saveId) || past(now)) {
                decided = { missed: now };
              }
              server.thaw();
              looking = false;
              if (decided)
                resolve(decided);
            });
          });
          const saving = server.request(saveId, 'tools/call', { name: 'save', arguments: { all: true } });
          const { atCancel, cancelledAt, missed } =
            await Promise.race([decision, saving.then(() => decided ?? { missed: state() })]);
          over = true;
          watcher.close();
          if (missed) {
            console.log(`save all ${moment}, try ${attempt}: the test first looked when ${missed.replaced} of 2 were in place`);
            await saving;
            continue;
          }
          caught = true;
          // Answered in order: a reply to the save comes before the ping's.
          await server.request(++id, 'ping', {});
          const answer = server.replied(saveId);
          const after = state();
          console.log(`save all cancelled ${moment}: ${atCancel.replaced} of 2 in place at ${Math.round(cancelledAt)} ms;`
            + ` ${answer ? 'answered' : 'no reply'}, ${after.replaced} of 2 saved`);
          const listed = await call('list_open', {});
          if (answer) {
            assert.deepEqual(JSON.parse(answer.result.content.at(-1).text).saved, ['w1', 'w2']);
            assert.equal(after.replaced, 2);
            assert.deepEqual(listed.files.map((file) => file.modified), [false, false]);
          } else {
            assert.equal(after.replaced, 0);
            assert.deepEqual(listed.files.map((file) => file.modified), [true, true]);
          }
          // A cancel once a file is in place is too late.
          if (atCancel.replaced > 0)
            assert.ok(answer, 'the save got no reply though a file was in place when the cancel came');
        }
        if (!caught)
          t.skip('the machine never let the test look before the server was past the moment');
        assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('.~')), []);
      } finally {
        watcher?.close();
        await server.end();
        rmSync(settings, { recursive: true, force: true });
      }
    });
  }
});

// A picture cancelled in any of its phases (reading the audio or touching the picture's
// memory, drawing, encoding, writing its file) sends no reply, leaves the file it was to
// replace as it was and no side file beside it, and the server answers the next request:
// the cancels come at fractions of the time a whole call takes and once the side file is
// there. A cancel that crossed the call's answer on its way (the answer came for an id the
// client had given up) came after the commit, and is not counted. The ping's waits are
// printed for the record (a few milliseconds on an idle machine; a bench measures them).
describe('pictures cancelled in every phase', () => {
  const dir = mkdtempSync(join(tmpdir(), 'wl-mcp-pictures-'));
  const audio = join(dir, 'ten.wav');
  const settings = join(dir, 'settings');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const crossed = [];
  let client;

  before(async () => {
    const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', audio, 'synth', '600', 'pinknoise', 'vol', '0.3']);
    assert.equal(made.status, 0, String(made.stderr));
    client = new Client({ name: 'wavelark-pictures', version: '1.0.0' });
    client.onerror = (error) => crossed.push(String(error));
    await client.connect(new StdioClientTransport({
      command: program, args: ['mcp'], env: { WAVELARK_CLI_SETTINGS_DIR: settings }, stderr: 'ignore',
    }));
    const opened = await client.callTool({ name: 'open_file', arguments: { path: audio } });
    assert.notEqual(opened.isError, true, JSON.stringify(opened.content));
  });

  after(async () => {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  });

  for (const [tool, width, height] of [['render_waveform', 8192, 8192], ['render_spectrogram', 4096, 2048]]) {
    test(`a ${tool} of ${width} x ${height} cancelled in any phase writes nothing`, async () => {
      const folder = mkdtempSync(join(dir, 'out-'));
      const target = join(folder, 'picture.png');
      const args = { width, height, output_path: target };
      const started = performance.now();
      await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 300_000 });
      const whole = performance.now() - started;
      const figures = [];
      for (const fraction of [0.05, 0.2, 0.4, 0.6, 0.8, 'side file']) {
        writeFileSync(target, 'the picture that was there');
        const controller = new AbortController();
        const outcome = client.callTool({ name: tool, arguments: args }, undefined, { signal: controller.signal, timeout: 300_000 })
          .then((answer) => ({ answer }), (error) => ({ error }));
        let settled = false;
        outcome.then(() => { settled = true; });
        if (fraction === 'side file') {
          while (!settled && !readdirSync(folder).some((name) => name.startsWith('.~')))
            await sleep(1);
        } else {
          await sleep(whole * fraction);
        }
        if (settled)
          continue; // ended before its cancel: nothing to see
        const errors = crossed.length;
        controller.abort('given up');
        assert.equal((await outcome).answer, undefined, `${tool} at ${fraction}`);
        const sent = performance.now();
        assert.deepEqual(await client.ping(), {});
        const waited = performance.now() - sent;
        if (crossed.length > errors) {
          assert.match(crossed.pop(), /^Error: Received a response for an unknown message ID: /);
          continue;
        }
        figures.push(`${typeof fraction === 'number' ? `${fraction * 100} %` : fraction}: ping ${waited.toFixed(1)} ms`);
        assert.equal(readFileSync(target, 'utf8'), 'the picture that was there', `${tool} at ${fraction}`);
        const deadline = performance.now() + 10_000;
        while (readdirSync(folder).length > 1 && performance.now() < deadline)
          await sleep(10);
        assert.deepEqual(readdirSync(folder), ['picture.png'], `${tool} at ${fraction}`);
      }
      console.log(`${tool} ${width} x ${height} (${Math.round(whole)} ms whole) cancelled:\n  ${figures.join('\n  ')}`);
      assert.ok(figures.length >= 3, `${tool}: most cancels came after the call had ended`);
      assert.deepEqual(crossed, []);
    });
  }
});
