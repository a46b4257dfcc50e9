# A run's offset taken apart, from the recorder's reading of each
# presentation (RUN.at, heard_at.awk's) and the player's own heard clock at
# the same moment (RUN.heard, the spy's QB_SPY_HEARD_LOG: "NUMBER NS MS CALLED_MS"):
# how far the player's clock wandered against what the recorder heard (its
# spread only: the recording's first sound is not known here), and how late
# each screen came by the player's own clock, from when it was due (n x 33
# ms, n read off the clock, so read within a screen's 33 ms; the first
# presentation of each screen), and
# of that how long the call that presented it took (the display's share:
# the X server or compositor that takes the picture).
#
#     awk -v late=MS -f measure/offset_split.awk RUN.at RUN.heard
function pct(v, n, p) { return v[int(p / 100 * (n - 1) + 0.5) + 1] }
function sorted(v, n,    i, j, x) {
    for (i = 2; i <= n; i++) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
        v[j + 1] = x
    }
}
function line(name, v, n) {
    sorted(v, n)
    if (name ~ /^player/) {
        printf "%-35s spread %.1f\n", name, pct(v, n, 99) - pct(v, n, 1)
        return
    }
    printf "%-35s 1st percentile %.1f, median %.1f, 99th percentile %.1f, spread %.1f\n", name,
        pct(v, n, 1), pct(v, n, 50), pct(v, n, 99), pct(v, n, 99) - pct(v, n, 1)
}
NR == FNR { read_ms[$1] = $4 / 4 / 44.1; next }
$3 > 0 && ($1 in read_ms) {
    ms = $3 - late
    screen = int(ms / 33)
    if (screen in seen) next
    seen[screen] = 1
    clock[++n] = read_ms[$1] - $3
    pace[n] = ms - 33 * screen
    call[n] = $3 - $4
}
END {
    if (!n) { print "no presentation with the player's clock"; exit 1 }
    line("player's clock against the heard", clock, n)
    line("screens against the player's clock", pace, n)
    line("of that, the call to the display", call, n)
}
