# Each presentation's sound heard so far, from a recorder's timeline ("NS
# FRAMES" lines, quellbrook-monitor-record) and the spy's log of
# presentations ("NUMBER NS HASH BYTES"): the log again with BYTES replaced
# by the bytes of the recording heard at the moment of presenting, read off
# the timeline between its points. Before the timeline's first point, 0.
#
#     awk -f measure/heard_at.awk RUN.heard RUN.log > RUN.at
NR == FNR { t[n] = $1; f[n++] = $2; next }
{
    while (i + 1 < n && t[i + 1] <= $2) i++
    heard = f[i]
    if (i + 1 < n && t[i + 1] > t[i] && $2 > t[i]) heard += (f[i + 1] - f[i]) * ($2 - t[i]) / (t[i + 1] - t[i])
    if ($2 < t[0]) heard = 0
    printf "%s %s %s %d\n", $1, $2, $3, 4 * heard
}
