#!/usr/bin/env node
// Converts the agents' marks from permissively licensed npm packages into the C++ table
// src/UI/Panel/Model/AgentLogoData.cpp and its NOTICE. Run it by hand when the art
// changes (node tools/logo-art/convert.mjs); the build never downloads anything.
//
// Each mark is one SVG of 24 × 24 units whose <path> elements become the mark's layers,
// back to front, with their fills: a colour, a gradient of the SVG's <defs>, or the
// current colour. A recipe may replace a layer's fill or take the shape from elsewhere
// in the SVG where the package draws with means the table does not have (masks, blur).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const pkg = { name: '@lobehub/icons-static-svg', version: '1.107.0', licence: 'MIT' };

// mark key -> the package's icon, and what our own hand changes.
const recipes = {
  amp: { icon: 'amp-color' },
  antigravity: {
    icon: 'antigravity-color',
    // The package paints blurred colour blobs through a mask; we fill the mask's shape
    // with a gradient of the same four colours instead.
    shape: 'mask',
    fill: { linear: { from: [2, 22], to: [22, 4], stops: [[0, 0x3186ff], [0.35, 0x00b95c], [0.7, 0xffe432], [1, 0xfc413d]] } },
  },
  claudecode: { icon: 'claudecode-color' },
  cline: { icon: 'cline' },
  codebuddy: { icon: 'codebuddy-color' },
  codex: { icon: 'codex-color' },
  commandcode: { icon: 'commandcode' },
  cursor: { icon: 'cursor' },
  devin: { icon: 'devin-color' },
  geminicli: { icon: 'geminicli-color' },
  githubcopilot: { icon: 'githubcopilot' },
  goose: { icon: 'goose' },
  grok: { icon: 'grok' },
  hermesagent: { icon: 'hermesagent' },
  junie: { icon: 'junie-color' },
  kilocode: { icon: 'kilocode' },
  kiro: { icon: 'kiro-color' },
  mistral: { icon: 'mistral-color' },
  opencode: { icon: 'opencode' },
  openhands: { icon: 'openhands-color' },
  pi: { icon: 'pi' },
  qoder: { icon: 'qoder-color' },
  // The package's mark is one flat blue; we shade it from a lighter blue at the top.
  qwen: { icon: 'qwen-color', fill: { linear: { from: [12, 0], to: [12, 24], stops: [[0, 0x5b7cff], [1, 0x082dff]] } } },
  trae: { icon: 'trae-color' },
  windsurf: { icon: 'windsurf' },
  zencoder: { icon: 'zencoder-color' },
};

const mit = `Copyright (c) LobeHub

Permission is hereby granted, free of charge, to any person obtaining a copy of this
software and associated documentation files (the "Software"), to deal in the Software
without restriction, including without limitation the rights to use, copy, modify, merge,
publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons
to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE
FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER
DEALINGS IN THE SOFTWARE.
`;

const named = { white: 0xffffff, black: 0x000000, gold: 0xffd700 };

function colour(text) {
  const t = text.trim().toLowerCase();
  if (t in named) return named[t];
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (!m) throw new Error(`unknown colour ${text}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return parseInt(h, 16);
}

function attributes(tag) {
  const out = {};
  for (const m of tag.matchAll(/([a-zA-Z0-9:-]+)="([^"]*)"/g)) out[m[1]] = m[2];
  return out;
}

function stops(body) {
  return [...body.matchAll(/<stop\b([^>]*)>/g)].map((m) => {
    const a = attributes(m[1]);
    return [a.offset === undefined ? 0 : parseFloat(a.offset), colour(a['stop-color'])];
  });
}

function gradients(svg) {
  const found = {};
  for (const m of svg.matchAll(/<linearGradient\b([^>]*)>([\s\S]*?)<\/linearGradient>/g)) {
    const a = attributes(m[1]);
    if (a.gradientUnits !== 'userSpaceOnUse' || a.gradientTransform) throw new Error(`gradient ${a.id}`);
    found[a.id] = { linear: { from: [+a.x1, +a.y1], to: [+a.x2, +a.y2], stops: stops(m[2]) } };
  }
  for (const m of svg.matchAll(/<radialGradient\b([^>]*)>([\s\S]*?)<\/radialGradient>/g)) {
    const a = attributes(m[1]);
    let center = [+(a.cx ?? 0), +(a.cy ?? 0)];
    let radius = +a.r;
    if (a.gradientTransform) {
      // matrix(a b c d e f): kept only when it turns and scales evenly (a circle stays one).
      const [ma, mb, mc, md, me, mf] = /matrix\(([^)]*)\)/.exec(a.gradientTransform)[1].trim().split(/[\s,]+/).map(Number);
      const sx = Math.hypot(ma, mb), sy = Math.hypot(mc, md);
      if (Math.abs(sx - sy) > 1e-6 || Math.abs(ma * mc + mb * md) > 1e-6) throw new Error(`uneven radial ${a.id}`);
      center = [ma * center[0] + mc * center[1] + me, mb * center[0] + md * center[1] + mf];
      radius *= sx;
    }
    found[a.id] = { radial: { center, radius, stops: stops(m[2]) } };
  }
  return found;
}

function layersOf(svg, recipe) {
  const root = attributes(/<svg\b([^>]*)>/.exec(svg)[1]);
  const defs = gradients(svg);
  const withoutDefs = svg.replace(/<defs>[\s\S]*?<\/defs>/g, '');
  let tags;
  if (recipe.shape === 'mask') tags = [/<mask\b[^>]*>\s*<path\b([^>]*)>/.exec(svg)[1]];
  else tags = [...withoutDefs.replace(/<mask\b[\s\S]*?<\/mask>/g, '').matchAll(/<path\b([^>]*)>/g)].map((m) => m[1]);
  return tags.map((tag) => {
    const a = attributes(tag);
    if (a.transform) throw new Error('path with a transform');
    const fillText = a.fill ?? root.fill ?? '#000';
    let fill;
    if (recipe.fill) fill = recipe.fill;
    else if (fillText === 'currentColor') fill = { current: true };
    else if (fillText.startsWith('url(#')) fill = defs[fillText.slice(5, -1)];
    else fill = { hex: colour(fillText) };
    if (!fill) throw new Error(`no fill ${fillText}`);
    return { path: a.d, fill, evenOdd: (a['fill-rule'] ?? root['fill-rule']) === 'evenodd' };
  });
}

const hex = (v) => `0x${v.toString(16).toUpperCase().padStart(6, '0')}`;
const num = (v) => (Number.isInteger(v) ? `${v}.0` : `${+v.toFixed(6)}`);
const cxxStops = (s) => `{${s.map(([at, c]) => `{${num(at)}, ${hex(c)}}`).join(', ')}}`;

function cxxFill(f) {
  if (f.current) return 'AgentLogo::Current{}';
  if (f.hex !== undefined) return `AgentLogo::Solid{${hex(f.hex)}}`;
  if (f.linear) {
    const l = f.linear;
    return `AgentLogo::Linear{${cxxStops(l.stops)}, {${num(l.from[0])}, ${num(l.from[1])}}, {${num(l.to[0])}, ${num(l.to[1])}}}`;
  }
  const r = f.radial;
  return `AgentLogo::Radial{${cxxStops(r.stops)}, {${num(r.center[0])}, ${num(r.center[1])}}, ${num(r.radius)}}`;
}

const here = dirname(fileURLToPath(import.meta.url));
const model = join(here, '..', '..', 'src', 'UI', 'Panel', 'Model');
const work = mkdtempSync(join(tmpdir(), 'logo-art-'));
try {
  const tarball = execFileSync('npm', ['pack', '--silent', `${pkg.name}@${pkg.version}`], { cwd: work }).toString().trim();
  execFileSync('tar', ['xzf', tarball], { cwd: work });
  const icons = join(work, 'package', 'icons');

  let cxx = `// Written by tools/logo-art/convert.mjs from ${pkg.name} ${pkg.version} (${pkg.licence}); see
// AgentLogoData.NOTICE. Do not edit by hand: change the script and run it again.

#include "UI/Panel/Model/AgentLogo.hpp"

namespace velkaro {

std::map<std::string, AgentLogo, std::less<>> agentLogoData() {
    std::map<std::string, AgentLogo, std::less<>> marks;
`;
  let notice = `The agents' marks in AgentLogoData.cpp are converted by tools/logo-art/convert.mjs from
the npm package ${pkg.name} ${pkg.version}, licence ${pkg.licence}
(Copyright (c) LobeHub). The marks themselves are trademarks of their owners and are
shown only to name their agents.

mark key        icon                    changes
`;
  for (const [key, recipe] of Object.entries(recipes).sort(([a], [b]) => a.localeCompare(b))) {
    const svg = readFileSync(join(icons, `${recipe.icon}.svg`), 'utf8');
    if (!/viewBox="0 0 24 24"/.test(svg)) throw new Error(`${recipe.icon} is not 24 × 24`);
    const layers = layersOf(svg, recipe);
    cxx += `    marks["${key}"] = AgentLogo{{\n`;
    for (const l of layers) cxx += `        {R"(${l.path})",\n         ${cxxFill(l.fill)}, ${l.evenOdd}},\n`;
    cxx += `    }};\n`;
    const changes = recipe.shape === 'mask' ? 'shape of its mask, own gradient' : recipe.fill ? 'own gradient' : 'none';
    notice += `${key.padEnd(16)}${(recipe.icon + '.svg').padEnd(24)}${changes}\n`;
  }
  cxx += `    return marks;\n}\n\n} // namespace velkaro\n`;
  notice += `\nThe package ships no licence file; its package.json declares "MIT". The MIT licence:\n\n${mit}`;
  writeFileSync(join(model, 'AgentLogoData.cpp'), cxx);
  writeFileSync(join(model, 'AgentLogoData.NOTICE'), notice);
} finally {
  rmSync(work, { recursive: true, force: true });
}
