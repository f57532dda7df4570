# What one workflow's tests came to, from the JUnit file CTest writes:
#   awk -v preset=NAME -v seconds=N -f scripts/summary.awk JUNIT_FILE
# prints "NAME: P passed, F failed, S skipped, N s", then a line for each
# reason a test was skipped, with how many were ("skipped 18: REASON"),
# then "failed NAME/TEST" for each failed test (one that did not run for
# want of its fixture or resources is a failed one), with why when CTest
# says. A skipped test's reason is what it printed: GoogleTest's line after
# "Skipped", or a script's "SKIPPED: " line.
function unescape(text) {
    gsub(/&lt;/, "<", text)
    gsub(/&gt;/, ">", text)
    gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "'", text)
    gsub(/&amp;/, "\\&", text)
    return text
}

function attribute(line, key,    rest) {
    rest = substr(line, index(line, " " key "=\"") + length(key) + 3)
    return unescape(substr(rest, 1, index(rest, "\"") - 1))
}

function settle() {
    if (name == "")
        return
    if (status == "run") {
        passed++
    } else if (status == "notrun" && skip ~ /^SKIP_/) {
        skipped++
        why = reason != "" ? reason : "no reason given"
        if (!(why in reasons))
            order[++kinds] = why
        reasons[why]++
    } else {
        failed++
        failures[failed] = name (skip != "" ? " (" skip ")" : "")
    }
    name = ""
}

/<testcase / {
    settle()
    name = attribute($0, "name")
    sub(/  # GetParam\(\) = .*/, "", name)
    status = attribute($0, "status")
    skip = reason = ""
    inOutput = afterSkipped = 0
}
/<skipped message=/ { skip = attribute($0, "message") }
/<failure message=/ { skip = "" }
/<system-out>/ { inOutput = 1; sub(/.*<system-out>/, "") }
inOutput {
    line = unescape($0)
    if (afterSkipped && reason == "")
        reason = line
    afterSkipped = line ~ /: Skipped$/
    if (line ~ /^SKIPPED: / && reason == "")
        reason = substr(line, 10)
    if ($0 ~ /<\/system-out>/)
        inOutput = 0
}

END {
    settle()
    printf "%s: %d passed, %d failed, %d skipped, %d s\n", preset, passed, failed, skipped, seconds
    for (i = 1; i <= kinds; i++)
        printf "  skipped %d: %s\n", reasons[order[i]], order[i]
    for (i = 1; i <= failed; i++)
        printf "failed %s/%s\n", preset, failures[i]
}
