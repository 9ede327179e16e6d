// eslint's checks of the page's script (src/ui/assets/*.js) and of the browser
// tests (e2e/*.mjs): the recommended rules, and for the script a few more.
// `make lint` runs it from the top of the source tree, where the paths below
// start:
//   e2e/node_modules/.bin/eslint --config e2e/eslint.config.mjs src/ui/assets e2e
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['src/ui/assets/*.js'],
    ...js.configs.recommended,
    // A classic script run by Chromium and by the window's WebKitGTK: the
    // language as of ES2022, which both have.
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.browser },
    rules: {
      ...js.configs.recommended.rules,
      // A caught error named _ is one the script means to drop: a reply whose
      // body is not JSON, or a server out of reach, which the toast reports.
      'no-unused-vars': ['error', { caughtErrorsIgnorePattern: '^_$' }],
      // The script shares the page's global scope with nothing: all of it
      // stays inside its function.
      'no-implicit-globals': 'error',
      // Values from the server and the page are compared without coercion.
      eqeqeq: 'error',
      // An expression that does nothing is a call whose parentheses were lost.
      'no-unused-expressions': 'error',
    },
  },
  {
    files: ['e2e/*.mjs'],
    ...js.configs.recommended,
    // Node runs the tests; the functions they hand to page.evaluate and
    // waitForFunction run in the page, where document and window are.
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];
