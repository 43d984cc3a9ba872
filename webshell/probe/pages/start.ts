// Every probe window loads probe.html; the fragment names the script it runs ("probe.html#suite").
const script = location.hash.slice(1);
if (/^[a-z]+$/.test(script)) {
  void import(`./${script}.js`);
}
