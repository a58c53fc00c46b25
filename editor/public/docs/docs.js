// Routes "#/<page>" and "#/<page>/<heading>" to the page's article and heading, and saves
// downloads through the desktop shell when there is one.
(() => {
  const pages = [...document.querySelectorAll('article[data-page]')];
  const links = [...document.querySelectorAll('nav a')];

  function show() {
    const [page, heading] = location.hash.replace(/^#\/?/, '').split('/');
    const article = pages.find((a) => a.dataset.page === page) || pages[0];
    for (const a of pages) a.hidden = a !== article;
    for (const l of links) {
      if (l.getAttribute('href') === '#/' + article.dataset.page) l.setAttribute('aria-current', 'page');
      else l.removeAttribute('aria-current');
    }
    document.title = article.querySelector('h1').textContent + ' — Orbel Documentation';
    const target = heading && article.querySelector('#' + CSS.escape(heading));
    (target || article).scrollIntoView();
  }

  let noticeTimer = 0;
  function notice(text) {
    const box = document.getElementById('notice');
    box.textContent = text;
    box.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { box.hidden = true; }, 6000);
  }

  async function download(button) {
    const url = new URL(button.dataset.download, location.href).href;
    const name = button.dataset.name || button.dataset.download;
    try {
      const res = await fetch(url);
      if (!res.ok) throw new Error(res.status + ' ' + res.statusText);
      const text = await res.text();
      const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbel;
      if (shell) {
        const path = await shell.postMessage({ command: 'docs_save_file', args: { name, text } });
        if (path) notice('Saved to ' + path);
        return;
      }
      // In an ordinary browser the file goes where downloads go.
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      a.download = name.split('/').pop();
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    } catch (err) {
      notice('Couldn’t save the file: ' + (err && err.message ? err.message : String(err)));
    }
  }

  for (const b of document.querySelectorAll('button[data-download]')) b.addEventListener('click', () => download(b));
  window.addEventListener('hashchange', show);
  show();
})();
