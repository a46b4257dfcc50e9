# Sourced by the scripts that play a program for a while: the while counts
# from the first frame on the display, which the preloaded spy announces by
# writing its count file.
#
#     . measure/first_frame.sh
#     wait_for_first_frame "$work/run.count" "$player"   # a minute at most
wait_for_first_frame() {
    i=0
    while [ ! -s "$1" ] && [ $i -lt 600 ] && kill -0 "$2" 2>/dev/null; do
        sleep 0.1
        i=$((i + 1))
    done
}
