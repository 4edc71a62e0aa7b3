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
-- Devices a and b (uuids) are one device: two laptops each met it first. Every view
-- treats the devices so joined, transitively, as one class named by its lowest id.
CREATE TABLE same_devices(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  a text NOT NULL,
  b text NOT NULL,
  recorded_utc bigint NOT NULL
);
CREATE VIEW device_classes AS
  WITH RECURSIVE edges(x, y) AS (
    SELECT da.id, db.id FROM same_devices s JOIN devices da ON da.uuid = s.a JOIN devices db ON db.uuid = s.b
  ), undirected(x, y) AS (
    SELECT x, y FROM edges UNION SELECT y, x FROM edges
  ), reach(device, member) AS (
    SELECT id, id FROM devices
    UNION
    SELECT r.device, u.y FROM reach r JOIN undirected u ON u.x = r.member
  )
  SELECT device, min(member) AS class FROM reach GROUP BY device;
-- A class's current label: the one of any member that reached the server last.
CREATE VIEW class_labels AS
  SELECT DISTINCT ON (c.class) c.class, l.name, l.site
  FROM labels l JOIN device_classes c ON c.device = l.device
  ORDER BY c.class, l.server_seq DESC;

-- Images are read in slices (a record at a time): kept uncompressed, so that a slice
-- does not unpack the whole value.
ALTER TABLE images ALTER COLUMN bytes SET STORAGE EXTERNAL;

-- The fleet questions' index: each device's distinct records (number and data bytes, as
-- a merged history counts them), decoded once when a download is filed under the device,
-- and rebuilt for the device when one of its downloads is forgotten. Derived, never
-- synced: the triggers run with the owner's rights, so the sync role (SELECT and INSERT
-- on the facts) never writes here itself.
CREATE TABLE fleet_records(
  device bigint NOT NULL REFERENCES devices(id),
  number integer NOT NULL,
  data bytea NOT NULL,         -- bytes 8..30: with the number, the record's identity
  status smallint NOT NULL,
  record_time bigint,          -- RecordTime: seconds since 2000-01-01 by the device's clock
  supply5v smallint NOT NULL,  -- tenths of a volt, as the device wrote them
  supply12v smallint NOT NULL,
  supplyd12v smallint NOT NULL,
  record bytea NOT NULL,       -- the record's 32 bytes as the first download brought them
  PRIMARY KEY (device, number, data)
);
CREATE INDEX fleet_records_kind ON fleet_records(status, record_time);

-- RecordTime of store/history.h: nothing for a date or time that is not a calendar value.
CREATE FUNCTION zev_record_time(y integer, mo integer, d integer, h integer, mi integer, s integer)
RETURNS bigint LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN mo BETWEEN 1 AND 12 AND d >= 1 AND h <= 23 AND mi <= 59 AND s <= 59
         AND d <= extract(day FROM make_date(2000 + y, mo, 1) + interval '1 month' - interval '1 day')
    THEN extract(epoch FROM make_timestamp(2000 + y, mo, d, h, mi, s))::bigint - 946684800
  END
$$;

-- The records of one download into its device's index.
CREATE FUNCTION zev_index_download(download_id bigint, device_id bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  b bytea;
  n bigint;
BEGIN
  -- Read once into memory: the stored value is kept out of line, and each get_byte on
  -- it would fetch the whole image again; the concatenation makes a copy in memory.
  SELECT i.bytes || '\x'::bytea, d.record_count INTO b, n
    FROM downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = download_id;
  INSERT INTO fleet_records(device, number, data, status, record_time, supply5v, supply12v, supplyd12v, record)
  SELECT device_id, r, substring(b FROM o + 9 FOR 23), get_byte(b, o + 8),
         zev_record_time(get_byte(b, o + 20), get_byte(b, o + 19), get_byte(b, o + 18),
                         get_byte(b, o + 17), get_byte(b, o + 16), get_byte(b, o + 15)),
         get_byte(b, o + 23), get_byte(b, o + 24), get_byte(b, o + 25), substring(b FROM o + 1 FOR 32)
  FROM generate_series(1, least(greatest(n, 0), 4999)::integer) AS r,
       LATERAL (SELECT 296 + 32 * r AS o) AS slot
  WHERE get_byte(b, o) = 26
  ON CONFLICT DO NOTHING;
END
$$;
REVOKE ALL ON FUNCTION zev_index_download(bigint, bigint) FROM PUBLIC;

CREATE FUNCTION zev_on_assignment() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  PERFORM zev_index_download(NEW.download, NEW.device);
  RETURN NULL;
END
$$;
CREATE TRIGGER assignments_fleet_index AFTER INSERT ON assignments
  FOR EACH ROW EXECUTE FUNCTION zev_on_assignment();

-- A forgotten download takes its records out of its device's index, unless another of
-- the device's downloads holds them too: the device's index is built again.
CREATE FUNCTION zev_on_tombstone() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  dev bigint;
  dl bigint;
BEGIN
  SELECT a.device INTO dev FROM downloads d JOIN assignments a ON a.download = d.id
    WHERE d.uuid = NEW.download_uuid;
  IF dev IS NULL THEN
    RETURN NULL;
  END IF;
  DELETE FROM fleet_records WHERE device = dev;
  FOR dl IN SELECT d.id FROM live_downloads d JOIN assignments a ON a.download = d.id
            WHERE a.device = dev ORDER BY d.taken_utc, d.id LOOP
    PERFORM zev_index_download(dl, dev);
  END LOOP;
  RETURN NULL;
END
$$;
CREATE TRIGGER tombstones_fleet_index AFTER INSERT ON tombstones
  FOR EACH ROW EXECUTE FUNCTION zev_on_tombstone();

-- zev:step 2
-- The fleet index is derived: `history check` recomputes it from the downloads and
-- compares. The records of one download as the index keeps them (the reading side of
-- zev_index_download), with the invoker's rights: reading is what the sync role may do.
CREATE FUNCTION zev_download_records(download_id bigint)
RETURNS TABLE(rec_number integer, rec_data bytea, rec_status smallint, rec_time bigint, rec_supply5v smallint,
              rec_supply12v smallint, rec_supplyd12v smallint, rec_bytes bytea)
LANGUAGE plpgsql STABLE SET search_path = public, pg_temp AS $$
DECLARE
  b bytea;
  n bigint;
BEGIN
  SELECT i.bytes || '\x'::bytea, d.record_count INTO b, n
    FROM downloads d JOIN images i ON i.sha256 = d.sha256 WHERE d.id = download_id;
  RETURN QUERY
  SELECT r, substring(b FROM o + 9 FOR 23), get_byte(b, o + 8)::smallint,
         zev_record_time(get_byte(b, o + 20), get_byte(b, o + 19), get_byte(b, o + 18),
                         get_byte(b, o + 17), get_byte(b, o + 16), get_byte(b, o + 15)),
         get_byte(b, o + 23)::smallint, get_byte(b, o + 24)::smallint, get_byte(b, o + 25)::smallint,
         substring(b FROM o + 1 FOR 32)
  FROM generate_series(1, least(greatest(n, 0), 4999)::integer) AS r,
       LATERAL (SELECT 296 + 32 * r AS o) AS slot
  WHERE get_byte(b, o) = 26;
END
$$;

-- The devices whose index differs from what their live downloads give: a row missing,
-- a row too many, or a row whose values or bytes no download holds.
CREATE FUNCTION zev_fleet_index_differences() RETURNS SETOF bigint
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
  WITH expected AS (
    SELECT a.device, r.* FROM live_downloads d JOIN assignments a ON a.download = d.id,
      LATERAL zev_download_records(d.id) r
  ), expected_index AS (
    SELECT DISTINCT device, rec_number, rec_data, rec_status, rec_time, rec_supply5v, rec_supply12v, rec_supplyd12v
    FROM expected
  ), stored_index AS (
    SELECT device, number, data, status, record_time, supply5v, supply12v, supplyd12v FROM fleet_records
  ), differing AS (
    SELECT device FROM (SELECT * FROM expected_index EXCEPT SELECT * FROM stored_index) missing
    UNION
    SELECT device FROM (SELECT * FROM stored_index EXCEPT SELECT * FROM expected_index) extra
    UNION
    SELECT f.device FROM fleet_records f WHERE NOT EXISTS (
      SELECT 1 FROM expected e WHERE e.device = f.device AND e.rec_number = f.number AND e.rec_bytes = f.record)
  )
  SELECT device FROM differing ORDER BY device
$$;

-- Rebuilds one device's index from its live downloads. Only the owner runs it (the sync
-- role never writes derived data): `history check` as the owner repairs, as a laptop it
-- only reports.
CREATE FUNCTION zev_rebuild_fleet_index(device_id bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  dl bigint;
BEGIN
  DELETE FROM fleet_records WHERE device = device_id;
  FOR dl IN SELECT d.id FROM live_downloads d JOIN assignments a ON a.download = d.id
            WHERE a.device = device_id ORDER BY d.taken_utc, d.id LOOP
    PERFORM zev_index_download(dl, device_id);
  END LOOP;
END
$$;
REVOKE ALL ON FUNCTION zev_rebuild_fleet_index(bigint) FROM PUBLIC;

-- zev:step 3
-- Carried records: a second
-- visit that read only what was new names the download the records it did not read
-- came from (its uuid) and which record numbers they are ("1-1233,1275-4999"); both
-- empty for a download that read the whole ring. The view of live downloads takes the
-- new columns on.
ALTER TABLE downloads ADD COLUMN carried_from text NOT NULL DEFAULT '';
ALTER TABLE downloads ADD COLUMN carried_ranges text NOT NULL DEFAULT '';
CREATE OR REPLACE VIEW live_downloads AS
  SELECT d.* FROM downloads d WHERE NOT EXISTS (SELECT 1 FROM tombstones t WHERE t.download_uuid = d.uuid);

-- zev:step 4
-- Facts that arrived from a laptop and were not believed (a uuid held here with other
-- content, an image that is not its SHA-256, a tombstone naming another image, a label
-- that is no text), kept aside for a person to see. The sync role adds rows, as it
-- adds facts; nothing else reads them but a check.
CREATE TABLE quarantine(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  kind text NOT NULL,
  uuid text NOT NULL,
  source text NOT NULL,
  arrived_utc bigint NOT NULL,
  reason text NOT NULL,
  content bytea NOT NULL
);
-- The same fact from the same source for the same reason once, however often it comes
-- (each sync meets it again until a person acts); by digest, as a label may be long.
CREATE UNIQUE INDEX quarantine_once ON quarantine(kind, md5(uuid), md5(source), md5(reason), md5(content));
-- A download that arrived filed under a device its records or version text contradict
-- is kept aside (kind 'assignment', inserted before its assignment): it is listed under
-- the device but indexes nothing there.
CREATE OR REPLACE FUNCTION zev_on_assignment() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM quarantine q JOIN downloads d ON d.uuid = q.uuid
             WHERE q.kind = 'assignment' AND d.id = NEW.download) THEN
    RETURN NULL;
  END IF;
  PERFORM zev_index_download(NEW.download, NEW.device);
  RETURN NULL;
END
$$;

-- zev:step 5
-- Which devices are one is derived, not kept as a fact: from the downloads (the
-- recognition rule, judged again by the program whenever a device's downloads change)
-- and a person's decisions. same_devices stays as history and decides nothing; the
-- program that made those rows (1.0.0) may no longer add any.
ALTER TABLE zev_schema ADD COLUMN needs_program text;
INSERT INTO zev_schema(version, needs_program) VALUES (5, '1.1.0');
CREATE FUNCTION zev_refuse_old_client() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'this archive needs zevlog 1.1.0 or later' USING ERRCODE = '42501';
END
$$;
CREATE TRIGGER same_devices_refused BEFORE INSERT ON same_devices
  FOR EACH ROW EXECUTE FUNCTION zev_refuse_old_client();
-- "a and b are one device" (same) or "are different devices": a person's decision,
-- with who made it and when; where two name one pair, the later (then the higher uuid) wins.
CREATE TABLE device_decisions(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  a text NOT NULL,
  b text NOT NULL,
  same boolean NOT NULL,
  who text NOT NULL,
  decided_utc bigint NOT NULL
);
-- Derived: the pairs of devices (a < b) the recognition rule finds to be one, and each
-- device's class (the member with the lowest uuid). Written only through the functions
-- below, which run with the owner's rights; the sync role reads them.
CREATE TABLE device_matches(
  a bigint NOT NULL REFERENCES devices(id),
  b bigint NOT NULL REFERENCES devices(id),
  PRIMARY KEY (a, b)
);
CREATE INDEX device_matches_b ON device_matches(b);
-- Who recorded that a device continues another, who filed a download by hand (before:
-- not known; a download the rule filed has no one).
ALTER TABLE continuations ADD COLUMN who text NOT NULL DEFAULT '';
ALTER TABLE assignments ADD COLUMN who text NOT NULL DEFAULT '';
CREATE TABLE device_classes_derived(
  device bigint PRIMARY KEY REFERENCES devices(id),
  class bigint NOT NULL REFERENCES devices(id)
);
-- Until the program has judged the downloads again (init-server does it at once), the
-- classes are the ones recognition made.
INSERT INTO device_classes_derived SELECT device, class FROM device_classes;
DROP VIEW class_labels;
DROP VIEW device_classes;
ALTER TABLE device_classes_derived RENAME TO device_classes;
CREATE INDEX device_classes_class ON device_classes(class);
CREATE VIEW class_labels AS
  SELECT DISTINCT ON (c.class) c.class, l.name, l.site
  FROM labels l JOIN device_classes c ON c.device = l.device
  ORDER BY c.class, l.server_seq DESC;

-- A device met for the first time is a class of its own.
CREATE FUNCTION zev_on_device() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  INSERT INTO device_classes(device, class) VALUES (NEW.id, NEW.id) ON CONFLICT DO NOTHING;
  RETURN NULL;
END
$$;
CREATE TRIGGER devices_class AFTER INSERT ON devices
  FOR EACH ROW EXECUTE FUNCTION zev_on_device();

-- The pairs of one device, judged again.
CREATE FUNCTION zev_put_matches(device_id bigint, others bigint[]) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
  DELETE FROM device_matches WHERE a = device_id OR b = device_id;
  INSERT INTO device_matches(a, b)
    SELECT DISTINCT least(device_id, o), greatest(device_id, o) FROM unnest(others) AS o
    WHERE o <> device_id AND EXISTS (SELECT 1 FROM devices WHERE id = o)
    ON CONFLICT DO NOTHING;
$$;
-- The classes derived again (the rows that changed).
CREATE FUNCTION zev_put_classes(devs bigint[], classes bigint[]) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
  INSERT INTO device_classes(device, class)
    SELECT d, c FROM unnest(devs, classes) AS t(d, c)
    ON CONFLICT (device) DO UPDATE SET class = EXCLUDED.class WHERE device_classes.class <> EXCLUDED.class;
$$;

-- zev:step 6
-- A person's decision that a download belongs to a device: one held aside as misfiled
-- then takes part in that device's merged history. Named by uuids, not ids: a decision
-- may arrive before the download it names.
CREATE TABLE download_confirmations(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid text NOT NULL UNIQUE,
  download text NOT NULL,
  device text NOT NULL,
  who text NOT NULL,
  decided_utc bigint NOT NULL
);
CREATE INDEX download_confirmations_download ON download_confirmations(download);
-- Whether a download is held aside: it arrived filed under a device its records or
-- version text contradict, and no person's winning confirmation (the latest, then the
-- highest uuid, byte for byte) files it under that device or one found to be one with it.
CREATE FUNCTION zev_held_aside(download_id bigint) RETURNS boolean
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM quarantine q JOIN downloads d ON d.uuid = q.uuid
                 WHERE q.kind = 'assignment' AND d.id = download_id)
     AND NOT EXISTS (
       SELECT 1 FROM downloads d JOIN assignments a ON a.download = d.id
         JOIN device_classes ca ON ca.device = a.device
         JOIN LATERAL (SELECT c.device FROM download_confirmations c WHERE c.download = d.uuid
                       ORDER BY c.decided_utc DESC, c.uuid COLLATE "C" DESC LIMIT 1) w ON true
         JOIN devices v ON v.uuid = w.device
         JOIN device_classes cv ON cv.device = v.id
       WHERE d.id = download_id AND cv.class = ca.class)
$$;
-- The fleet index holds what the merged histories hold: no download held aside, and a
-- confirmed one as soon as the confirmation is there (before or after the download).
CREATE OR REPLACE FUNCTION zev_on_assignment() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
  IF zev_held_aside(NEW.download) THEN
    RETURN NULL;
  END IF;
  PERFORM zev_index_download(NEW.download, NEW.device);
  RETURN NULL;
END
$$;
CREATE OR REPLACE FUNCTION zev_fleet_index_differences() RETURNS SETOF bigint
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
  WITH expected AS (
    SELECT a.device, r.* FROM live_downloads d JOIN assignments a ON a.download = d.id,
      LATERAL zev_download_records(d.id) r
    WHERE NOT zev_held_aside(d.id)
  ), expected_index AS (
    SELECT DISTINCT device, rec_number, rec_data, rec_status, rec_time, rec_supply5v, rec_supply12v, rec_supplyd12v
    FROM expected
  ), stored_index AS (
    SELECT device, number, data, status, record_time, supply5v, supply12v, supplyd12v FROM fleet_records
  ), differing AS (
    SELECT device FROM (SELECT * FROM expected_index EXCEPT SELECT * FROM stored_index) missing
    UNION
    SELECT device FROM (SELECT * FROM stored_index EXCEPT SELECT * FROM expected_index) extra
    UNION
    SELECT f.device FROM fleet_records f WHERE NOT EXISTS (
      SELECT 1 FROM expected e WHERE e.device = f.device AND e.rec_number = f.number AND e.rec_bytes = f.record)
  )
  SELECT device FROM differing ORDER BY device
$$;
-- Rebuilds one device's index from its live downloads but those held aside.
CREATE OR REPLACE FUNCTION zev_reindex_device(device_id bigint) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  dl bigint;
BEGIN
  DELETE FROM fleet_records WHERE device = device_id;
  FOR dl IN SELECT d.id FROM live_downloads d JOIN assignments a ON a.download = d.id
            WHERE a.device = device_id AND NOT zev_held_aside(d.id) ORDER BY d.taken_utc, d.id LOOP
    PERFORM zev_index_download(dl, device_id);
  END LOOP;
END
$$;
REVOKE ALL ON FUNCTION zev_reindex_device(bigint) FROM PUBLIC;
CREATE OR REPLACE FUNCTION zev_rebuild_fleet_index(device_id bigint) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
  SELECT zev_reindex_device(device_id);
$$;
REVOKE ALL ON FUNCTION zev_rebuild_fleet_index(bigint) FROM PUBLIC;
-- A confirmation may let a download in (or, a later one filing it elsewhere, out): the
-- index of the device it is filed under follows, with the owner's rights.
CREATE FUNCTION zev_on_confirmation() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
  dev bigint;
BEGIN
  SELECT a.device INTO dev FROM downloads d JOIN assignments a ON a.download = d.id WHERE d.uuid = NEW.download;
  IF dev IS NOT NULL AND EXISTS (SELECT 1 FROM quarantine q WHERE q.kind = 'assignment' AND q.uuid = NEW.download) THEN
    PERFORM zev_reindex_device(dev);
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER download_confirmations_index AFTER INSERT ON download_confirmations
  FOR EACH ROW EXECUTE FUNCTION zev_on_confirmation();

-- zev:step 7
-- Recognition asks which devices hold one of a new image's records (its number and
-- data) at its place. The fleet index holds every record of every download recognition
-- judges (a download held aside is flagged, and a flagged one judges nothing), keyed by
-- device first; keyed by the record as well, the question reads the devices that share
-- a record, not every device of the ring's shape, so that filing a download costs the
-- same on a server of ten devices as on one of ten thousand. Written by the same
-- owner-rights triggers as the index itself.
CREATE INDEX fleet_records_identity ON fleet_records(number, data) INCLUDE (device);
