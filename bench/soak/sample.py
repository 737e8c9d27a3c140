#!/usr/bin/python3
"""Watching one long job, and the figures drawn from what was seen.

  sample.py watch PID OUTPUT_FOLDER SAMPLES.tsv [--interval S]
      Every S seconds (0.5) until process PID ends, appends one line to
      SAMPLES.tsv: seconds since the start, resident memory (VmRSS, KB), its
      high-water mark (VmHWM, KB), threads, open file descriptors, and the
      pictures done so far (files in the 压缩后图片 folder of the job folder
      inside OUTPUT_FOLDER).

  sample.py report SAMPLES.tsv PICTURES
      The samples at 10, 25, 50, 75 and 100 % of PICTURES (the first sample
      at or past each mark; for 100 %, when not every picture was done, the
      first sample at the most pictures done), the peak resident memory seen, the growth of the
      resident memory from 25 % to 100 %, the most threads and descriptors
      seen, and the seconds from the start to the last picture. Prints shell
      assignments (name=value), one a line.
"""
import glob
import os
import sys
import time

MARKS = (10, 25, 50, 75, 100)


def read_status(pid):
    """(VmRSS KB, VmHWM KB, threads) or None once the process has ended."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.split()
    except OSError:
        return None
    if fields.get("State", ["Z"])[0] in ("Z", "X") or "VmRSS" not in fields:
        return None
    return int(fields["VmRSS"][0]), int(fields["VmHWM"][0]), int(fields["Threads"][0])


def count_fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def watch(pid, folder, out, interval):
    start = time.monotonic()
    pictures_dir = None
    with open(out, "w") as f:
        while True:
            status = read_status(pid)
            fds = count_fds(pid)
            if status is None or fds < 0:
                break
            if pictures_dir is None:
                found = glob.glob(os.path.join(folder, "*", "压缩后图片"))
                pictures_dir = found[0] if found else None
            done = 0
            if pictures_dir is not None:
                with os.scandir(pictures_dir) as entries:
                    done = sum(1 for _ in entries)
            rss, hwm, threads = status
            f.write("%.2f\t%d\t%d\t%d\t%d\t%d\n" % (time.monotonic() - start, rss, hwm, threads, fds, done))
            f.flush()
            time.sleep(max(0.0, interval - (time.monotonic() - start) % interval))


def report(path, pictures):
    rows = []
    with open(path) as f:
        for line in f:
            t, rss, hwm, threads, fds, done = line.split()
            rows.append((float(t), int(rss), int(hwm), int(threads), int(fds), int(done)))
    if not rows:
        sys.exit("no samples in " + path)
    out = {}
    for mark in MARKS:
        need = pictures * mark / 100.0
        hit = next((r for r in rows if r[5] >= need), None)
        if hit is None and mark == 100:
            most = max(r[5] for r in rows)
            hit = next(r for r in rows if r[5] == most)
        if hit is None:
            out["rss_%d" % mark] = out["fds_%d" % mark] = out["threads_%d" % mark] = "n/a"
            out["seconds_%d" % mark] = "n/a"
            continue
        out["seconds_%d" % mark] = "%.1f" % hit[0]
        out["rss_%d" % mark] = "%.1f" % (hit[1] / 1024)
        out["threads_%d" % mark] = str(hit[3])
        out["fds_%d" % mark] = str(hit[4])
    out["peak_rss"] = "%.1f" % (max(r[2] for r in rows) / 1024)
    if out["rss_25"] != "n/a" and out["rss_100"] != "n/a":
        out["rss_growth"] = "%.1f" % (float(out["rss_100"]) - float(out["rss_25"]))
    else:
        out["rss_growth"] = "n/a"
    out["max_threads"] = str(max(r[3] for r in rows))
    out["max_fds"] = str(max(r[4] for r in rows))
    out["samples"] = str(len(rows))
    for key, value in out.items():
        print("%s=%s" % (key, value))


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "watch":
        interval = float(sys.argv[sys.argv.index("--interval") + 1]) if "--interval" in sys.argv else 0.5
        watch(int(sys.argv[2]), sys.argv[3], sys.argv[4], interval)
    elif len(sys.argv) == 4 and sys.argv[1] == "report":
        report(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
