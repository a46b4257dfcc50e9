// The page's own "Install" button, shown where the browser offers to
// install the page (beforeinstallprompt) and gone once it is installed.
// Imported at once by page.js, so that the browser's offer is not missed.
const button = document.getElementById('install');
let offer = null;

addEventListener('beforeinstallprompt', (e) => {
  e.preventDefault();
  offer = e;
  button.hidden = false;
});

button.addEventListener('click', async () => {
  if (!offer) return;
  const asked = offer;
  offer = null;
  button.hidden = true;
  asked.prompt();
  await asked.userChoice.catch(() => {});
});

addEventListener('appinstalled', () => {
  offer = null;
  button.hidden = true;
});
