-- What libtarsk's Oracle client layer needs in its PostgreSQL database.
-- Run once per database by a superuser (scripts/postgres does), with the psql
-- variables admin (the administrator's login, lower case), password, and
-- directory_roots: the directories, blank-separated, below which directory
-- objects may point (the data tree, for example '/wendra/').
--
-- Oracle users are login roles with a schema of their own name. They never get a
-- superuser's power: what Oracle's DBA role gives the daemons (create users,
-- register directories, read files through external tables) goes through the
-- SECURITY DEFINER functions below, which check their arguments, and the DBA
-- role's right to write other users' tables comes from grants on each schema.

-- Oracle's types and functions: VARCHAR2, DATE with the time of day, NVL, DECODE,
-- TO_DATE, TO_CHAR, TRUNC, ADD_MONTHS, DUAL ... in schema oracle. The layer's
-- sessions search "$user", public, oracle, pg_catalog in that order.
CREATE EXTENSION orafce;

-- Members are the Oracle users created through the layer; ora_dba is the DBA role.
CREATE ROLE ora_users NOLOGIN;
CREATE ROLE ora_dba NOLOGIN;

-- Directory objects ("create or replace directory D as '/path'"), by upper-case
-- name, and the directories under which they may point.
CREATE TABLE public.all_directories (
  owner varchar NOT NULL DEFAULT 'SYS',
  directory_name varchar PRIMARY KEY,
  directory_path varchar NOT NULL
);
CREATE TABLE public.ora_directory_roots (root varchar PRIMARY KEY CHECK (root LIKE '/%/'));
INSERT INTO public.ora_directory_roots
  SELECT rtrim(r, '/') || '/' FROM unnest(string_to_array(:'directory_roots', ' ')) r WHERE r <> '';

-- The catalogue as Oracle shows it: unquoted names in upper case. External
-- tables are views marked by their comment; they count as tables.
CREATE VIEW public.all_users AS
  SELECT upper(r.rolname)::varchar AS username, r.oid::bigint AS user_id
  FROM pg_roles r
  WHERE r.rolcanlogin;

CREATE FUNCTION public.ora_object_type(c pg_class) RETURNS varchar
  LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT (CASE
    WHEN c.relkind = 'v' AND obj_description(c.oid, 'pg_class') = 'organization external' THEN 'TABLE'
    WHEN c.relkind = 'v' THEN 'VIEW' WHEN c.relkind = 'S' THEN 'SEQUENCE' WHEN c.relkind = 'i' THEN 'INDEX'
    ELSE 'TABLE' END)::varchar
$$;

-- The tables, views and sequences of the current user.
CREATE VIEW public.cat AS
  SELECT upper(c.relname)::varchar AS table_name, public.ora_object_type(c) AS table_type
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_user AND c.relkind IN ('r', 'p', 'f', 'v', 'S');

CREATE VIEW public.all_objects AS
  SELECT upper(n.nspname)::varchar AS owner, upper(c.relname)::varchar AS object_name,
         public.ora_object_type(c) AS object_type
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('r', 'p', 'f', 'v', 'S', 'i')
    AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast');

GRANT SELECT ON public.all_directories, public.all_users, public.cat, public.all_objects TO PUBLIC;

-- Oracle's || skips NULLs and an empty text is NULL: 'a' || NULL is 'a', and
-- NULL || NULL is NULL. These operators come before pg_catalog's in the layer's
-- sessions.
CREATE FUNCTION public.ora_concat(text, text) RETURNS text
  LANGUAGE sql IMMUTABLE AS 'SELECT NULLIF(pg_catalog.concat($1, $2), '''')';
CREATE FUNCTION public.ora_concat(text, anynonarray) RETURNS text
  LANGUAGE sql STABLE AS 'SELECT NULLIF(pg_catalog.concat($1, $2), '''')';
CREATE FUNCTION public.ora_concat(anynonarray, text) RETURNS text
  LANGUAGE sql STABLE AS 'SELECT NULLIF(pg_catalog.concat($1, $2), '''')';
CREATE OPERATOR public.|| (LEFTARG = text, RIGHTARG = text, FUNCTION = public.ora_concat);
CREATE OPERATOR public.|| (LEFTARG = text, RIGHTARG = anynonarray, FUNCTION = public.ora_concat);
CREATE OPERATOR public.|| (LEFTARG = anynonarray, RIGHTARG = text, FUNCTION = public.ora_concat);

-- NVL of two texts that have no type yet, as NVL('', 'x') after '' became NULL.
CREATE FUNCTION public.nvl(text, text) RETURNS text
  LANGUAGE sql IMMUTABLE AS 'SELECT COALESCE($1, $2)';

-- The functions below that run with their owner's rights name the catalogue by
-- schema and search pg_temp last: a caller's temporary table must never pass for
-- pg_roles in them.

-- An Oracle user name: a plain identifier, stored lower case.
CREATE FUNCTION public.ora_user_name(name text) RETURNS text
  LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF name IS NULL OR lower(name) !~ '^[a-z][a-z0-9_$#]{0,62}$' OR lower(name) LIKE 'pg\_%' THEN
    RAISE EXCEPTION 'ORA-00972: invalid user name "%"', name USING ERRCODE = 'OR972';
  END IF;
  RETURN lower(name);
END
$$;

-- True when `name` is an Oracle user of the layer that is not a superuser.
CREATE FUNCTION public.ora_is_user(name text) RETURNS boolean
  LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.rolname = name AND NOT r.rolsuper
                   AND pg_has_role(r.oid, 'ora_users', 'MEMBER'))
$$;

-- The DBA role reads and writes the user's tables and sequences and may create
-- tables in the user's schema, as Oracle's ANY privileges allow.
CREATE FUNCTION public.ora_share_schema(name text) RETURNS void
  LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  EXECUTE format('GRANT USAGE, CREATE ON SCHEMA %I TO ora_dba', name);
  EXECUTE format('ALTER DEFAULT PRIVILEGES FOR ROLE %I GRANT SELECT, INSERT, UPDATE, DELETE, TRUNCATE'
                 ' ON TABLES TO ora_dba', name);
  EXECUTE format('ALTER DEFAULT PRIVILEGES FOR ROLE %I GRANT SELECT, USAGE, UPDATE ON SEQUENCES TO ora_dba',
                 name);
END
$$;
REVOKE ALL ON FUNCTION public.ora_share_schema(text) FROM PUBLIC;

-- create user NAME identified by PASSWORD
CREATE FUNCTION public.ora_create_user(name text, password text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  role text := public.ora_user_name(name);
BEGIN
  IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = role)
     OR EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = role) THEN
    RAISE EXCEPTION 'ORA-01920: user name conflicts with another user or role name' USING ERRCODE = '42710';
  END IF;
  EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE ora_users', role, password);
  EXECUTE format('CREATE SCHEMA AUTHORIZATION %I', role);
  PERFORM public.ora_share_schema(role);
END
$$;

-- alter user NAME identified by PASSWORD: a DBA for any user, a user for itself.
CREATE FUNCTION public.ora_alter_user(name text, password text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  role text := public.ora_user_name(name);
BEGIN
  IF NOT public.ora_is_user(role) THEN
    RAISE EXCEPTION 'ORA-01918: user ''%'' does not exist', upper(role) USING ERRCODE = '42704';
  END IF;
  IF role <> session_user AND NOT pg_has_role(session_user, 'ora_dba', 'MEMBER') THEN
    RAISE EXCEPTION 'ORA-01031: insufficient privileges' USING ERRCODE = '42501';
  END IF;
  EXECUTE format('ALTER ROLE %I PASSWORD %L', role, password);
END
$$;

-- grant dba to NAME
CREATE FUNCTION public.ora_grant_dba(name text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  role text := public.ora_user_name(name);
BEGIN
  IF NOT public.ora_is_user(role) THEN
    RAISE EXCEPTION 'ORA-01917: user or role ''%'' does not exist', upper(role) USING ERRCODE = '42704';
  END IF;
  EXECUTE format('GRANT ora_dba TO %I', role);
END
$$;

-- create [or replace] directory NAME as 'PATH': only below a directory root,
-- only an absolute path without "." or ".." steps.
CREATE FUNCTION public.ora_create_directory(name text, path text, replace boolean) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  dir text := upper(name);
  normal text := regexp_replace(path, '/+', '/', 'g');
BEGIN
  IF dir !~ '^[A-Z][A-Z0-9_$#]{0,127}$' THEN
    RAISE EXCEPTION 'ORA-22284: invalid directory name "%"', name USING ERRCODE = 'OR284';
  END IF;
  IF right(normal, 1) <> '/' THEN
    normal := normal || '/';
  END IF;
  IF normal !~ '^/' OR normal ~ '/\.\.?/' OR normal ~ '[\x01-\x1f\x7f]'
     OR NOT EXISTS (SELECT 1 FROM public.ora_directory_roots WHERE starts_with(normal, root)) THEN
    RAISE EXCEPTION 'ORA-22285: directory path "%" is outside the directories files may be read from', path
      USING ERRCODE = 'OR285';
  END IF;
  IF replace THEN
    INSERT INTO public.all_directories (directory_name, directory_path) VALUES (dir, normal)
      ON CONFLICT (directory_name) DO UPDATE SET directory_path = EXCLUDED.directory_path;
  ELSE
    INSERT INTO public.all_directories (directory_name, directory_path) VALUES (dir, normal);
  END IF;
END
$$;

-- The lines of FILE in directory object DIR, each as encode(bytes, 'escape'), so
-- that a line that is not valid text fails alone when it is decoded. FILE is a
-- plain file name: nothing outside the directory is read.
CREATE FUNCTION public.ora_external_lines(dir text, file text) RETURNS SETOF text
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  base text;
  content text;
BEGIN
  SELECT directory_path INTO base FROM public.all_directories WHERE directory_name = upper(dir);
  IF base IS NULL THEN
    RAISE EXCEPTION 'ORA-06564: object % does not exist', upper(dir) USING ERRCODE = 'OR564';
  END IF;
  IF file IS NULL OR file = '' OR file ~ '[/\x01-\x1f\x7f]' OR file IN ('.', '..') THEN
    RAISE EXCEPTION 'ORA-29913: error in executing ODCIEXTTABLEOPEN callout'
      USING ERRCODE = 'OR913', DETAIL = format('KUP-04076: file name "%s" is not a plain file name', file);
  END IF;
  BEGIN
    content := encode(pg_read_binary_file(base || file), 'escape');
  EXCEPTION WHEN undefined_file OR insufficient_privilege OR io_error OR wrong_object_type THEN
    RAISE EXCEPTION 'ORA-29913: error in executing ODCIEXTTABLEOPEN callout'
      USING ERRCODE = 'OR913', DETAIL = format('KUP-04040: file %s in %s not found or unreadable (%s)',
                                               file, upper(dir), SQLERRM);
  END;
  IF content = '' THEN
    RETURN;
  END IF;
  IF right(content, 1) = E'\n' THEN
    content := left(content, -1);
  END IF;
  RETURN QUERY SELECT string_to_table(content, E'\n');
END
$$;

-- Splits one record whose fields may be enclosed: "a""b" is a"b, and an enclosed
-- field may hold the terminator. An empty field is NULL.
CREATE FUNCTION public.ora_split_enclosed(line text, term text, encl text) RETURNS text[]
  LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  fields text[] := '{}';
  field text;
  i int := 1;
  n int := length(line);
  stop int;
BEGIN
  LOOP
    field := '';
    IF substr(line, i, 1) = encl THEN
      i := i + 1;
      LOOP
        EXIT WHEN i > n;
        IF substr(line, i, 1) <> encl THEN
          field := field || substr(line, i, 1);
          i := i + 1;
        ELSIF substr(line, i + 1, 1) = encl THEN
          field := field || encl;
          i := i + 2;
        ELSE
          i := i + 1;
          EXIT;
        END IF;
      END LOOP;
    END IF;
    stop := strpos(substr(line, i), term);
    IF stop = 0 THEN
      fields := fields || nullif(field || substr(line, i), '');
      RETURN fields;
    END IF;
    fields := fields || nullif(field || substr(line, i, stop - 1), '');
    i := i + stop;
  END LOOP;
END
$$;

REVOKE ALL ON FUNCTION public.ora_create_user(text, text), public.ora_alter_user(text, text),
  public.ora_grant_dba(text), public.ora_create_directory(text, text, boolean),
  public.ora_external_lines(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.ora_create_user(text, text), public.ora_grant_dba(text),
  public.ora_create_directory(text, text, boolean), public.ora_external_lines(text, text) TO ora_dba;
GRANT EXECUTE ON FUNCTION public.ora_alter_user(text, text) TO ora_users;

-- The administrator of the configuration: an Oracle user with the DBA role, no superuser.
CREATE ROLE :"admin" LOGIN PASSWORD :'password' IN ROLE ora_users, ora_dba;
CREATE SCHEMA AUTHORIZATION :"admin";
SELECT public.ora_share_schema(:'admin');
