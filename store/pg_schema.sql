-- The team's archive on PostgreSQL: the same facts as a laptop's SQLite archive, each
-- immutable with its own identity, so that every laptop's sync is a union (INSERT ...
-- ON CONFLICT DO NOTHING on the identity) that can neither conflict nor lose a fact,
-- and can be repeated at any time. Nothing is updated or deleted here: a forget is a
-- tombstone every query honours; merged histories are derived when asked for. The
-- program embeds this file and runs one step per schema version, each in its own
-- transaction, as the database's owner (zevlog history init-server); the role zev_sync
-- gets SELECT and INSERT only.
--
-- A step never changes once released; a change is a new step.

-- zev:step 1
CREATE TABLE zev_schema(
  version integer PRIMARY KEY
);
-- An image once, by its SHA-256: two real reads of a quiet device are two downloads of
-- one image.
CREATE TABLE images(
  sha256 text PRIMARY KEY CHECK (sha256 ~ '^[0-9a-f]{64}$'),
  bytes bytea NOT NULL CHECK (length(bytes) = 160296)
);
CREATE TABLE devices(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  created_utc bigint NOT NULL
);
CREATE TABLE downloads(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  sha256 text NOT NULL REFERENCES images(sha256),
  taken_utc bigint NOT NULL,
  utc_offset_min integer NOT NULL,
  port text NOT NULL,
  program_version text NOT NULL,
  source_file text NOT NULL,
  ending text NOT NULL,
  tally_present bigint NOT NULL,
  tally_expected bigint NOT NULL,
  tally_beyond_memory bigint NOT NULL,
  tally_missing text NOT NULL,
  version_bytes bytea NOT NULL,
  record_count bigint NOT NULL,
  first_page bigint NOT NULL,
  newest_index bigint NOT NULL
);
CREATE INDEX downloads_sha256 ON downloads(sha256);
CREATE INDEX downloads_shape ON downloads(version_bytes, record_count, first_page);
-- One device per download, for good: the download's uuid is the key that travels.
CREATE TABLE assignments(
  download bigint PRIMARY KEY REFERENCES downloads(id),
  device bigint NOT NULL REFERENCES devices(id),
  assigned_utc bigint NOT NULL,
  flagged boolean NOT NULL
);
CREATE INDEX assignments_device ON assignments(device);
-- The current label of a device is the one with the highest server_seq: the order in
-- which labels reached this server, never a laptop's clock.
CREATE TABLE labels(
  server_seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  device bigint NOT NULL REFERENCES devices(id),
  name text NOT NULL,
  site text NOT NULL,
  made_utc bigint NOT NULL
);
CREATE INDEX labels_device ON labels(device, server_seq);
CREATE INDEX labels_name ON labels(name);
CREATE TABLE continuations(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  device bigint NOT NULL REFERENCES devices(id),
  earlier_device bigint NOT NULL REFERENCES devices(id),
  recorded_utc bigint NOT NULL
);
-- A forgotten download: never shown, never brought back by a pull.
CREATE TABLE tombstones(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  download_uuid text NOT NULL UNIQUE,
  sha256 text NOT NULL,
  forgotten_utc bigint NOT NULL
);
-- The downloads that count: every query reads these.
CREATE VIEW live_downloads AS
  SELECT d.* FROM downloads d WHERE NOT EXISTS (SELECT 1 FROM tombstones t WHERE t.download_uuid = d.uuid);
