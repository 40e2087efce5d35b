/*
 * Holds the status page as one string compiled into the program, with markup, style and script
 * together, and hands it out through a single function. In the browser a start-up function takes
 * the token, picks the display test and begins a refresh every two seconds, which reads /status as
 * JSON and fills the tables. A press of the button goes another way, as a POST to /jobs, and its
 * answer ends in one more refresh. Both ways share the token field, whose content is kept in
 * sessionStorage, and both put what they receive into the page through textContent, as text and
 * not as markup.
 */
#include "status_page.h"

namespace kvitor::http {

// The script's show() leans on the shape of the /status answer: link, paper, cover, receipt_open
// and key_journal are objects, status_bytes and bits are arrays, and last_receipt_number is null
// when there is none to show. If one of those objects is missing, show() throws; the same catch
// serves fetch and show(), so the page then says that kvitor does not answer, and the cells not
// yet reached keep their older values. The jobs list may be absent: a single row then asks for the
// token. A field renamed in the JSON has to be renamed here too.
const std::string& StatusPage()
{
    // The raw string's PAGE delimiter lets the text hold quotes and backslashes unescaped, such as
    // the \r?\n in the script's split. In send(), blank lines are dropped; then, unless the fiscal
    // test is chosen, each line's first letter is checked: " q" is trimmed and upper-cased to Q
    // and passes, while one line beginning with G stops the whole job. The fiscal choice lasts for
    // one sending, and choose("display") also replaces the text in the box; the lines were read
    // before that, so the chosen job still goes out. Each sending carries a new Idempotency-Key.
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="uk">
<head>
<meta charset="utf-8">
<title>kvitor: стан ЕККА / printer status</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
table { border-collapse: collapse; margin-bottom: 1em; }
td, th { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
.ok { color: #176117; } .bad { color: #a11; font-weight: bold; }
textarea { width: 36em; height: 7em; font-family: monospace; }
code { background: #eee; padding: 0 0.2em; }
</style>
</head>
<body>
<h1>kvitor — Datecs FP-3530T</h1>
<table id="state">
<tr><th>Зв'язок / Link</th><td id="link">…</td></tr>
<tr><th>Папір / Paper</th><td id="paper">…</td></tr>
<tr><th>Кришка / Cover</th><td id="cover">…</td></tr>
<tr><th>Чек / Receipt</th><td id="receipt">…</td></tr>
<tr><th>Останній чек / Last receipt</th><td id="last">…</td></tr>
<tr><th>Біти стану / Status bits</th><td id="bits">…</td></tr>
<tr><th>Журнал ключів / Key journal</th><td id="journal">…</td></tr>
<tr><th>Оновлено / As of</th><td id="asof">…</td></tr>
</table>
<h2>Останні завдання / Last jobs</h2>
<table id="jobs"><tr><th>№</th><th>Key</th><th>Стан / State</th><th>Результат / Outcome</th></tr></table>
<h2>Тестове завдання / Test job</h2>
<p>Токен / Token (kvitor.token): <input id="token" type="password" size="40" autocomplete="off"></p>
<p>Нічого не надсилається без натискання кнопки / nothing is sent until the button is pressed.<br>
<label><input type="radio" name="kind" value="display" checked> Текст на дисплеї покупця, нічого не друкується / a text on the customer display, nothing prints</label><br>
<label><input type="radio" name="kind" value="status"> Запит номера останнього чека, нічого не друкується / ask the last receipt's number, nothing prints</label><br>
<label><input type="radio" name="kind" value="fiscal"> Фіскальний тестовий чек на 1.00 (друкується і входить у суми ЕККА) / a fiscal test sale of 1.00 (prints and counts in the printer's sums)</label></p>
<textarea id="job"></textarea><br>
<button id="send" type="button">Надіслати / Send</button>
<p id="answer"></p>
<script>
"use strict";
function words(w) { return w ? w.uk + " / " + w.en : ""; }
function cell(id, text, bad) {
  var e = document.getElementById(id);
  e.textContent = text;
  e.className = bad ? "bad" : "ok";
}
// From the answer's typed fields: the verdict, whether the receipt printed,
// the failing line; the reason's words are only shown.
var VERDICTS = {
  carried_out: "виконано / carried out",
  partly: "чек надруковано, не все виконано — не надсилати вдруге / receipt printed, not every line went — do not send again",
  not_carried_out: "не виконано / not carried out",
  uncertain: "невідомо — перевірте стрічку / not known — look at the tape",
  waiting: "чекає / waiting"
};
var WAITING_FOR = {operator: "оператора (Z-звіт) / the operator (Z report)", printer: "ЕККА / the printer", journal: "журналу kvitor / kvitor's journal"};
function outcomeText(o, j) {
  if (!o) return j && j.waiting_for ? "чекає / waits for: " + (WAITING_FOR[j.waiting_for] || j.waiting_for) : "";
  var text = VERDICTS[o.verdict] || o.verdict;
  if (o.printed && o.receipt_number !== null) text += " — чек № " + o.receipt_number;
  if (o.failing_line !== null) text += " (рядок / line " + o.failing_line + ")";
  if (o.verdict !== "carried_out") text += ": " + (o.reason_uk || "") + " / " + (o.reason || "");
  return text;
}
// The test jobs: only the third prints, and only when the operator chose it.
var TESTS = {
  display: ["D;KVITOR ТЕСТ"],
  status: ["Q"],
  fiscal: ["G;А;ТЕСТ;1;1.00;0;0;1", "I;ГОТІВКА;P;1.00;"]
};
function kind() { return document.querySelector("input[name=kind]:checked").value; }
function choose(k) {
  document.querySelector("input[name=kind][value=" + k + "]").checked = true;
  document.getElementById("job").value = TESTS[k].join("\n");
}
function token() { return document.getElementById("token").value.trim(); }
function show(s) {
  cell("link", words(s.link.words), !s.link.ok);
  cell("paper", words(s.paper.words), s.paper.out);
  cell("cover", words(s.cover.words), s.cover.open);
  cell("receipt", words(s.receipt_open.words), s.receipt_open.fiscal || s.receipt_open.non_fiscal);
  cell("last", s.last_receipt_number === null ? "—" : String(s.last_receipt_number), false);
  cell("bits", s.status_bytes.join(" ") + (s.bits.length ? " — " + s.bits.map(function (b) {
    return b.log + " " + b.uk + " / " + b.en; }).join("; ") : ""), false);
  cell("journal", words(s.key_journal.words), !s.key_journal.ok);
  cell("asof", s.as_of, false);
  var t = document.getElementById("jobs");
  while (t.rows.length > 1) t.deleteRow(1);
  // The jobs come only with the token.
  if (!s.jobs) {
    var c = t.insertRow(-1).insertCell(-1);
    c.colSpan = 4;
    c.textContent = "введіть токен, щоб бачити завдання / enter the token to see the jobs";
  }
  (s.jobs || []).forEach(function (j) {
    var r = t.insertRow(-1);
    [String(j.job), j.key, j.state, outcomeText(j.outcome, j)].forEach(function (v) { r.insertCell(-1).textContent = v; });
  });
  document.body.setAttribute("data-loaded", "1");
}
function refresh() {
  var headers = token() ? {"Authorization": "Bearer " + token()} : {};
  fetch("/status", {cache: "no-store", headers: headers}).then(function (r) { return r.json(); }).then(show)
    .catch(function () { cell("link", "kvitor не відповідає / kvitor does not answer", true); });
}
function newKey() {
  if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
  return "page-" + Date.now() + "-" + Math.random().toString(16).slice(2);
}
// Only the operator's own click on this page sends; a fiscal job only when
// the fiscal test is chosen.
function send(event) {
  if (!event || !event.isTrusted) return;
  var answer = document.getElementById("answer");
  var lines = document.getElementById("job").value.split(/\r?\n/).filter(function (l) { return l.trim() !== ""; });
  var fiscal = kind() === "fiscal";
  if (!fiscal && lines.some(function (l) { return "DQ".indexOf(l.trim().charAt(0).toUpperCase()) < 0; })) {
    answer.textContent = "для фіскального завдання виберіть «Фіскальний тестовий чек» / choose the fiscal test sale to send a fiscal job";
    answer.setAttribute("data-status", "not-sent");
    return;
  }
  sessionStorage.setItem("kvitor-token", token());
  answer.textContent = "…";
  // Each fiscal test is chosen anew.
  if (fiscal) choose("display");
  fetch("/jobs?wait=60", {method: "POST", headers: {"Content-Type": "application/json",
        "Authorization": "Bearer " + token(), "Idempotency-Key": newKey()},
        body: JSON.stringify({lines: lines})})
    .then(function (r) { return r.json().then(function (b) { return [r.status, b]; }); })
    .then(function (a) {
      var b = a[1];
      answer.textContent = a[0] + ": " + (b.outcome ? outcomeText(b.outcome, b)
                                        : b.state ? b.state + " " + outcomeText(null, b)
                                                  : (b.message_uk || "") + " / " + (b.message || ""));
      answer.setAttribute("data-status", String(a[0]));
      refresh();
    })
    .catch(function (e) { answer.textContent = String(e); });
}
(function () {
  // The fragment may bring the token (#token=...), and nothing else: no
  // address makes this page send a job.
  var hash = new URLSearchParams(location.hash.slice(1));
  if (hash.get("token")) sessionStorage.setItem("kvitor-token", hash.get("token"));
  if (location.hash) history.replaceState(null, "", location.pathname);
  document.getElementById("token").value = sessionStorage.getItem("kvitor-token") || "";
  document.getElementById("token").addEventListener("change", function () {
    sessionStorage.setItem("kvitor-token", token());
    refresh();
  });
  Array.prototype.forEach.call(document.querySelectorAll("input[name=kind]"), function (r) {
    r.addEventListener("change", function () { choose(r.value); });
  });
  choose("display");
  document.getElementById("send").addEventListener("click", send);
  refresh();
  setInterval(refresh, 2000);
})();
</script>
</body>
</html>
)PAGE";
    // The string is built on the first call and stays until the program ends, so the reference
    // outlives the call and nothing is copied here. C++ lets one thread build it while others that
    // arrive meanwhile wait, so callers need no lock for it, and being const it can be read by
    // several threads at once. Whatever differs from one request to the next, such as the
    // printer's state, has to reach the page through /status, not through this text.
    return page;
}

} // namespace kvitor::http
