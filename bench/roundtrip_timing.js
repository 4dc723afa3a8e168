// The round-trip benchmark's timing loop, one text for both pages that time
// it: the program's bench page (bench/gtk_bridge_bench.py) and the bare
// reference window (bench/gtk_bare_roundtrip.cpp). Calls per second of
// `call`, one at a time (each awaited before the next) and in batches of 100
// in flight.
async function serial(call, ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await call();
    count++;
  }
  return count * 1000 / ms;
}
async function batched(call, ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const calls = [];
    for (let i = 0; i < 100; i++) calls.push(call());
    await Promise.all(calls);
    count += 100;
  }
  return count * 1000 / ms;
}
// A warm-up, then 3 s of each.
async function roundtrips(call) {
  await serial(call, 500);
  return {serial: await serial(call, 3000), batched: await batched(call, 3000)};
}
