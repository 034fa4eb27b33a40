#include "pages.h"

namespace devservice {
namespace {

const char* kStyle = R"(<style>
body{font:15px system-ui,sans-serif;margin:2em auto;max-width:980px;color:#222}
nav a{margin-right:1em} table{border-collapse:collapse;width:100%}
td,th{border-bottom:1px solid #ddd;padding:.4em;text-align:left;vertical-align:top}
img.shot{max-width:480px;border:1px solid #ccc} textarea{width:100%;font-family:monospace}
.err{color:#b00} .ok{color:#070} pre{white-space:pre-wrap;margin:0}
</style>)";

std::string frame(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title +
         " · Tolvin (local)</title>" + kStyle + "</head><body>" + body + "</body></html>";
}

}  // namespace

std::string appPage(const std::string& title, const std::string& user) {
  return frame(title,
               "<nav><a href=/>Home</a><a href=/settings>Settings</a>"
               "<a href=/settings/devices>Devices</a><a href=/console>Console</a></nav>"
               "<h1>" +
                   title + "</h1><p id=user>Signed in as <b>" + user +
                   "</b>.</p><form method=post action=/signout><button>Sign out</button>"
                   "</form>");
}

std::string signInPage(const std::string& next, const std::string& message) {
  return frame("Sign in",
               "<h1>Sign in</h1>" +
                   (message.empty() ? std::string() : "<p class=err>" + message + "</p>") +
                   "<form method=post action=/signin><input type=hidden name=next value=\"" + next +
                   "\"><label>User name <input name=user autofocus></label> "
                   "<button>Sign in</button></form>");
}

std::string consolePage() {
  return frame("Console", R"HTML(
<nav><a href=/>Home</a><a href=/settings/devices>Devices</a></nav>
<h1>Console</h1>
<h2>Devices</h2><table id=devices><tr><th>Device<th>Platform<th>State<th>Last poll</table>
<h2>Send a command</h2>
<form id=send>
<p><label>Device <select id=device></select></label>
<label>Action <input id=action value=screenshot list=actions></label>
<datalist id=actions><option>screenshot<option>zoom<option>cursor_position<option>mouse_move
<option>left_click<option>right_click<option>middle_click<option>double_click<option>triple_click
<option>left_mouse_down<option>left_mouse_up<option>left_click_drag<option>type<option>key
<option>hold_key<option>scroll<option>open_app<option>list_apps<option>wait<option>code_check
<option>code_start<option>code_status<option>code_stop</datalist></p>
<p><label>Arguments (JSON)<textarea id=args rows=3>{}</textarea></label></p>
<button>Send</button> <span id=sendError class=err></span></form>
<h2>Commands</h2><table id=commands><tr><th>Command<th>Device<th>Result</table>
<script>
const $ = id => document.getElementById(id);
function cell(row, content) { const td = row.insertCell(); if (content instanceof Node) td.append(content); else td.textContent = content; return td; }
function resultNode(c) {
  if (!('ok' in c)) return document.createTextNode('waiting…');
  const r = c.result || {};
  const box = document.createElement('div');
  box.className = c.ok ? 'ok' : 'err';
  if (c.ok && typeof r.image === 'string') {
    const img = document.createElement('img');
    img.className = 'shot';
    img.src = 'data:' + (r.mediaType || 'image/jpeg') + ';base64,' + r.image;
    box.append(img);
    const rest = Object.assign({}, r); delete rest.image;
    const pre = document.createElement('pre'); pre.textContent = JSON.stringify(rest); box.append(pre);
  } else {
    const pre = document.createElement('pre'); pre.textContent = JSON.stringify(r); box.append(pre);
  }
  return box;
}
async function refresh() {
  const res = await fetch('/console/state');
  if (!res.ok) return;
  const s = await res.json();
  const dev = $('devices'); while (dev.rows.length > 1) dev.deleteRow(1);
  const sel = $('device'); const chosen = sel.value; sel.textContent = '';
  for (const d of s.devices) {
    const row = dev.insertRow();
    cell(row, d.name + ' (' + d.id + ')'); cell(row, d.platform);
    cell(row, d.state === 'stopped polling' ? 'stopped polling (paused, not set up or offline)' : d.state);
    cell(row, d.lastPollMs ? new Date(d.lastPollMs).toLocaleTimeString() : 'never');
    const o = document.createElement('option'); o.value = d.id; o.textContent = d.name + ' (' + d.id + ')';
    sel.append(o);
  }
  if (chosen) sel.value = chosen;
  const cmd = $('commands'); while (cmd.rows.length > 1) cmd.deleteRow(1);
  for (const c of s.commands) {
    const row = cmd.insertRow();
    cell(row, c.action + ' ' + JSON.stringify(c.args)); cell(row, c.deviceId); cell(row, resultNode(c));
  }
}
$('send').addEventListener('submit', async e => {
  e.preventDefault(); $('sendError').textContent = '';
  let args;
  try { args = JSON.parse($('args').value || '{}'); } catch (err) { $('sendError').textContent = 'Arguments are not JSON.'; return; }
  const res = await fetch('/console/commands', {method: 'POST', headers: {'content-type': 'application/json'},
    body: JSON.stringify({deviceId: $('device').value, action: $('action').value, args})});
  if (!res.ok) $('sendError').textContent = (await res.json()).error || 'Failed.';
  refresh();
});
refresh(); setInterval(refresh, 1500);
</script>)HTML");
}

}  // namespace devservice
