# Sourced by the scripts that build a library for the Windows cross build from Debian's
# own source package (build-mingw-sqlite.sh, build-mingw-xlsxwriter.sh): the package's
# source comes through apt, whose signed indexes vouch for every file, from a private
# deb-src list for the archive and suites the system uses; the system's own sources,
# lists and caches are left alone.

# The deb-src lines of every Debian archive and suite the system installs from
# (one-line sources.list entries and deb822 .sources files), nothing else.
system_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENT...
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   t, u, s, nu, ns, us, ss, i, j, opts) {
        if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no" && uris != "" && suites != "") {
          opts = (signed != "" && signed !~ /-----BEGIN/) ? "[signed-by=" signed "] " : ""
          nu = split(uris, us, /[[:space:]]+/); ns = split(suites, ss, /[[:space:]]+/)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (us[i] != "" && ss[j] != "") print "deb-src " opts us[i] " " ss[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "signed-by") signed = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }
    ' "$f"
  done
}
# fetch_debian_source WORK PACKAGE VERSION: unpacks the source package into
# WORK/source through a private list in WORK; prints nothing on success.
fetch_debian_source() {
  local work=$1 package=$2 version=$3
  system_sources | sort -u >"$work/sources.list"
  [ -s "$work/sources.list" ] || { say "found no Debian archive in the system's apt sources"; return 1; }
  say "private source list:"
  sed 's/^/  /' "$work/sources.list" >&2

  mkdir -p "$work/lists/partial" "$work/apt-cache/archives/partial" "$work/source"
  local apt_private=(
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/apt-cache"
  )
  # apt downloads as its unprivileged user when it can reach the folders.
  if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
    chown -R _apt "$work/lists" "$work/apt-cache" "$work/source"
  fi
  apt-get -qq "${apt_private[@]}" update
  (cd "$work/source" && apt-get -qq "${apt_private[@]}" source --only-source "$package=$version" >/dev/null)
}
