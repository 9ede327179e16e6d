(() => {
  'use strict';
  const visit = document.body.dataset.visit;
  const main = document.querySelector('main');
  const toasts = document.getElementById('ui-toasts');
  let queue = Promise.resolve();
  let expired = false;
  // The number of the reply that last changed each widget: an older reply
  // that arrives late (a poll overtaken by an event) changes nothing.
  const changedBy = new Map();

  function toast(text, stay) {
    const el = document.createElement('div');
    el.className = 'ui-toast';
    el.setAttribute('role', 'alert');
    el.textContent = text;
    el.addEventListener('click', () => el.remove());
    toasts.append(el);
    if (!stay) setTimeout(() => el.remove(), 8000);
  }

  function values() {
    const out = {};
    for (const el of main.querySelectorAll('input[id], select[id], textarea[id]')) {
      out[el.id] = el.tagName === 'SELECT'
        ? (el.selectedIndex > 0 ? el.options[el.selectedIndex].value : null)
        : el.value;
    }
    return out;
  }

  function choose(select, value) {
    let index = 0;
    if (value !== null) {
      for (let i = 1; i < select.options.length; i++) {
        if (select.options[i].value === value) { index = i; break; }
      }
    }
    select.selectedIndex = index;
  }

  // Tables, progress bars, charts and links come back whole, rendered by the
  // server like the page itself (every text escaped), and take the old one's place.
  function replace(el, html) {
    const fresh = new DOMParser().parseFromString(html, 'text/html').body.firstElementChild;
    if (fresh && fresh.id === el.id) el.replaceWith(fresh);
  }

  function apply(update) {
    const el = document.getElementById(update.id);
    if (!el) return;
    if ('html' in update) {
      replace(el, update.html);
    } else if (el.tagName === 'SELECT') {
      if ('options' in update) {
        const none = el.options[0];
        el.replaceChildren(none, ...update.options.map(([value, text]) => new Option(text, value)));
      }
      if ('value' in update) choose(el, update.value);
    } else if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      if ('value' in update) el.value = update.value;
    } else if ('text' in update) {
      el.textContent = update.text;
    }
    if ('busy' in update) {
      // Busy work of the page: shown, and no clicks, until the page ends it.
      el.toggleAttribute('data-busy', update.busy);
      for (const a of ['aria-busy', 'aria-disabled']) {
        if (update.busy) el.setAttribute(a, 'true'); else el.removeAttribute(a);
      }
    }
    if ('hidden' in update) el.hidden = update.hidden;
  }

  const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';
  const shown = (el) => el.isConnected && el.getClientRects().length > 0;

  // A control that an update takes away while it has the focus (hidden, or
  // its markup replaced) hands the focus on: to its replacement when one
  // carries its id, else to the nearest shown control before it (the run
  // button before its cancel button), else after it.
  function handOnFocus(focused, before) {
    if (shown(focused)) return;
    const again = focused.id && document.getElementById(focused.id);
    if (again && again !== focused && shown(again) && again.matches(FOCUSABLE)) { again.focus(); return; }
    const at = before.indexOf(focused);
    const order = [...before.slice(0, Math.max(at, 0)).reverse(), ...before.slice(at + 1)];
    const next = order.find((el) => shown(el) && el.matches(FOCUSABLE));
    if (next) next.focus();
  }

  // A table wider than its box scrolls inside it (on a phone): the keyboard
  // can reach it and scroll it too.
  function reachable() {
    for (const table of main.querySelectorAll('table.ui-table')) {
      if (table.scrollWidth > table.clientWidth) table.setAttribute('tabindex', '0');
      else table.removeAttribute('tabindex');
    }
  }
  let reaching = 0;
  addEventListener('resize', () => {
    cancelAnimationFrame(reaching);
    reaching = requestAnimationFrame(reachable);
  });

  // The page built anew in another language: its column, navigation bar,
  // title and the toolkit's own words take the old ones' place; the focus
  // stays on the language switch when it was there, or on the control in
  // the same place of the column (a switch of the page's own).
  function replacePage(r) {
    const root = document.documentElement;
    root.lang = r.lang;
    Object.assign(root.dataset, r.words);
    document.title = r.title;
    const active = document.activeElement;
    const switched = active && active.dataset.language;
    const inColumn = active && active.id && main.contains(active) ? active.id : '';
    const nav = document.querySelector('nav.ui-nav');
    const fresh = new DOMParser().parseFromString(r.nav, 'text/html').querySelector('nav.ui-nav');
    if (nav && fresh) nav.replaceWith(fresh);
    main.innerHTML = r.main;
    changedBy.clear();
    if (switched) document.querySelector(`button[data-language="${switched}"]`)?.focus();
    else if (inColumn) document.getElementById(inColumn)?.focus();
  }

  function applyReply(data) {
    if (data.replace) replacePage(data.replace);
    const seq = data.seq || 0;
    const focused = document.activeElement;
    const before = focused && focused !== document.body && main.contains(focused)
      ? [...main.querySelectorAll(FOCUSABLE)] : null;
    for (const update of data.updates || []) {
      if ((changedBy.get(update.id) || 0) > seq) continue;
      changedBy.set(update.id, seq);
      apply(update);
    }
    if (before) handOnFocus(focused, before);
    reachable();
    const navStatus = document.getElementById('ui-nav-status');
    if (navStatus && 'nav' in data && (changedBy.get(navStatus.id) || 0) <= seq) {
      changedBy.set(navStatus.id, seq);
      navStatus.textContent = data.nav;
      navStatus.hidden = data.nav === '';
    }
    if (typeof data.address === 'string') history.replaceState(null, '', data.address);
    if (data.error) toast(data.error);
    if (data.waiting) poll(); else if (data.following) follow();
  }

  function expire() {
    if (expired) return;
    expired = true;
    toast(document.documentElement.dataset.tExpired, true);
  }

  // While the visit has waiting work, one poll at a time asks for what it
  // changed; the server holds each for up to a second.
  let polling = false;
  let pollAgain = false;
  async function poll() {
    pollAgain = true;
    if (polling) return;
    polling = true;
    try {
      while (pollAgain && !expired) {
        pollAgain = false;
        const response = await fetch('/_ui/poll', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ visit }),
          credentials: 'same-origin',
          cache: 'no-store',
        });
        let data = null;
        try { data = await response.json(); } catch (_) { data = null; }
        if (!response.ok) {
          if (data && data.expired) expire();
          break;
        }
        applyReply(data);  // asks for another round while the visit waits
      }
    } catch (_) {
      toast(document.documentElement.dataset.tUnreachable);
    } finally {
      polling = false;
    }
  }

  // A page that follows changes outside it (work under way elsewhere) asks
  // every few seconds what they changed; the server answers at once.
  let following = null;
  function follow() {
    if (following || expired) return;
    following = setTimeout(() => { following = null; poll(); }, 2000);
  }

  async function post(kind, el) {
    if (expired) return;
    const busy = kind === 'click';
    // Busy is shown without disabling: the button keeps the focus it has.
    if (busy) { el.setAttribute('aria-busy', 'true'); el.setAttribute('aria-disabled', 'true'); }
    try {
      const response = await fetch('/_ui/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          visit, event: kind, target: kind === 'language' ? el.dataset.language : el.id, values: values(),
        }),
        credentials: 'same-origin',
        cache: 'no-store',
      });
      let data = null;
      try { data = await response.json(); } catch (_) { data = null; }
      if (!response.ok) {
        if (data && data.expired) {
          expire();
        } else {
          toast((data && data.error) || (document.documentElement.dataset.tAnswered + response.status));
        }
        return;
      }
      applyReply(data);
    } catch (_) {
      toast(document.documentElement.dataset.tUnreachable);
    } finally {
      if (busy && !el.hasAttribute('data-busy')) { el.removeAttribute('aria-busy'); el.removeAttribute('aria-disabled'); }
    }
  }

  function send(kind, el) {
    queue = queue.then(() => post(kind, el));
  }

  // A link to a part of the page (a skip link) moves the focus there, and
  // leaves the address as it is.
  main.addEventListener('click', (e) => {
    const link = e.target.closest('a[href^="#"]');
    const target = link && document.getElementById(link.getAttribute('href').slice(1));
    if (!target) return;
    e.preventDefault();
    if (!target.matches(FOCUSABLE)) target.setAttribute('tabindex', '-1');
    target.focus();
    target.scrollIntoView({ block: 'start' });
  });
  main.addEventListener('click', (e) => {
    const button = e.target.closest('button[id]');
    if (button && main.contains(button) && button.getAttribute('aria-busy') !== 'true') send('click', button);
  });
  // Enter in a text input presses its section's button, once the input
  // method has finished composing.
  main.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.target.tagName !== 'INPUT' || !e.target.dataset.submit) return;
    const button = document.getElementById(e.target.dataset.submit);
    if (!button) return;
    e.preventDefault();
    button.click();
  });
  // Escape presses the shown button that takes it (a cancel of work under way).
  addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing) return;
    const button = main.querySelector('button[data-escape]:not([hidden])');
    if (button && button.getAttribute('aria-busy') !== 'true') send('click', button);
  });
  // Typing in a live input presses its button a moment after the last key.
  const typing = new Map();
  main.addEventListener('input', (e) => {
    const input = e.target;
    if (input.tagName !== 'INPUT' || !('live' in input.dataset) || !input.dataset.submit) return;
    clearTimeout(typing.get(input.id));
    typing.set(input.id, setTimeout(() => {
      const button = document.getElementById(input.dataset.submit);
      if (button) send('click', button);
    }, 300));
  });
  // The navigation bar's language switch.
  document.addEventListener('click', (e) => {
    const button = e.target.closest('nav button[data-language]');
    if (button && button.getAttribute('aria-pressed') !== 'true') send('language', button);
  });
  main.addEventListener('change', (e) => {
    if (e.target.tagName === 'SELECT' && e.target.id) send('change', e.target);
  });
  addEventListener('pagehide', () => { navigator.sendBeacon('/_ui/close', visit); });
  // Idle visits are freed after a while; an open page keeps its own alive,
  // and says so once right away: a page a person has open is never the one
  // that makes room for a new visit.
  function alive() {
    if (expired) return;
    fetch('/_ui/alive', { method: 'POST', body: visit, credentials: 'same-origin', cache: 'no-store' })
      .then((r) => {
        if (r.status === 404 && !expired) {
          expired = true;
          toast(document.documentElement.dataset.tExpired, true);
        }
      }, () => {});
  }
  alive();
  setInterval(alive, 4 * 60 * 1000);
  reachable();
  if ('waiting' in document.body.dataset) poll(); else if ('following' in document.body.dataset) follow();
  addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });
  document.documentElement.dataset.ready = 'true';
})();
