#!/usr/bin/env bash
# Sets up a team's archive on a PostgreSQL server, run by an administrator on (or with
# access to) the server:
#
#   scripts/pg-setup-archive.sh DATABASE [LOGIN...]
#
# Makes DATABASE (when missing) owned by the connecting role, lets zevlog create the
# archive's tables and the role zev_sync (SELECT and INSERT on the facts, USAGE on their
# sequences: nothing can be changed or removed with it), and makes each LOGIN a member
# of zev_sync (LOGINs are created without a password; set one with psql's \password,
# which never shows it, and give the technicians a ~/.pgpass line or a service file).
# Connection settings come from libpq's own variables (PGHOST, PGPORT, PGUSER,
# PGSERVICE) and files; this script never takes a password.
set -euo pipefail
if (($# < 1)); then
  echo "usage: $0 DATABASE [LOGIN...]" >&2
  exit 1
fi
database=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
zevlog=${ZEVLOG:-$(command -v zevlog || echo "$here/build/release/cli/zevlog")}

# Names are passed to psql as variables and quoted by it (:'text', :"identifier"),
# never spliced; psql interpolates them in what it reads, not in -c.
exists=$(psql -X -d postgres -tA -v ON_ERROR_STOP=1 -v db="$database" <<<"SELECT count(*) FROM pg_database WHERE datname = :'db'")
if [ "$exists" = 0 ]; then
  psql -X -q -d postgres -v ON_ERROR_STOP=1 -v db="$database" <<<'CREATE DATABASE :"db"'
fi
"$zevlog" history init-server --archive "dbname=$database"
for login in "$@"; do
  psql -X -q -d "$database" -v ON_ERROR_STOP=1 -v login="$login" <<'SQL'
SELECT format('CREATE ROLE %I LOGIN', :'login') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'login')
\gexec
GRANT zev_sync TO :"login";
SQL
done
echo "pg-setup-archive: $database ready; members of zev_sync: ${*:-none yet}"
