# Reads the fuzzer's logs, one per job, prints the report of every fault
# found (from the sanitizer's or libFuzzer's error line to the line naming
# the test unit written), then a short summary: runs and executions per
# second summed over the logs, the highest coverage and corpus of them,
# what was found and where, and the logs to read.
#   awk -v dir=build-fuzz -v rc=STATUS -v mainlog=build-fuzz/fuzz.log \
#       -f fuzz/summary.awk LOG...
# dir is the folder the fuzzer ran in, rc its exit status, mainlog the log of
# the process run.sh started (with several jobs, not one of the LOGs).

FNR == 1 { logs[++nlogs] = FILENAME; reporting = 0 }

# Status lines: "#9787	DONE   cov: 107539 ft: 120689 corp: 7984/6810Kb ..."
# The last one is the DONE line when the run ended normally.
/^#[0-9]+[ \t]/ {
    runs[FILENAME] = substr($1, 2)
    for (i = 2; i < NF; i++) {
        if ($i == "cov:") cov[FILENAME] = $(i + 1)
        if ($i == "ft:") ft[FILENAME] = $(i + 1)
        if ($i == "corp:") corp[FILENAME] = $(i + 1)
        if ($i == "exec/s:") rate[FILENAME] = $(i + 1)
    }
}
# The final stats, printed on a fault too.
/^stat::number_of_executed_units:/ { runs[FILENAME] = $2 }
/^stat::average_exec_per_sec:/ { rate[FILENAME] = $2 }
/^Done [0-9]+ runs in [0-9]+ second/ { if ($5 + 0 > secs) secs = $5 + 0 }

!(FILENAME in fault) && (/^==[0-9]+== ?ERROR/ || / runtime error: /) {
    fault[FILENAME] = $0
    sub(/^==[0-9]+== ?/, "", fault[FILENAME])
    nfaults++
    reporting = 1
    print "---- fault report from " FILENAME
}
reporting { print }
/^SUMMARY: / && (FILENAME in fault) && !(FILENAME in kind) {
    kind[FILENAME] = substr($0, 10)
}
/Test unit written to / {
    reporting = 0
    found[FILENAME] = found[FILENAME] " " dir "/" $NF
}

END {
    for (n = 1; n <= nlogs; n++) {
        f = logs[n]
        total += runs[f]
        totalrate += rate[f]
        if (cov[f] + 0 > bestcov) bestcov = cov[f] + 0
        if (ft[f] + 0 > bestft) bestft = ft[f] + 0
        split(corp[f], c, "/")
        if (c[1] + 0 > bestcorp) { bestcorp = c[1] + 0; bestsize = c[2] }
    }
    print "---- fuzzing summary"
    line = "runs:      " total
    if (secs) line = line " in " secs " s"
    if (nlogs > 1) line = line " over " nlogs " jobs"
    print line ", " totalrate " exec/s"
    line = "coverage:  cov " bestcov ", ft " bestft
    if (bestcorp) line = line ", corpus " bestcorp " units (" bestsize ")"
    if (nlogs > 1) line = line ", the best job's"
    print bestcov ? line : "coverage:  not reported (stopped before the first status line)"
    for (n = 1; n <= nlogs; n++) {
        f = logs[n]
        if (!(f in fault) && !(f in found))
            continue
        what = (f in kind) ? kind[f] : (f in fault) ? fault[f] : "test unit written"
        print "FOUND:     " what
        if (f in found)
            print "artifact: " found[f]
        else
            print "artifact:  none written"
        print "read:      " f
    }
    if (!nfaults && rc != 0)
        print "FAILED:    the fuzzer exited with status " rc " without a fault report; read " mainlog
    else if (!nfaults)
        print "result:    nothing found"
    line = mainlog
    for (n = 1; n <= nlogs; n++)
        if (logs[n] != mainlog)
            line = line " " logs[n]
    print (nlogs > 1 ? "full logs: " : "full log:  ") line
}
