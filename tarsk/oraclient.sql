-- What libtarsk's Oracle client layer needs in its PostgreSQL database.
-- Run once per cluster by a superuser (scripts/postgres does), with the psql
-- variables admin (the administrator's login, lower case) and password.

-- External tables read their files through file_fdw; the layer names this server.
CREATE EXTENSION file_fdw;
CREATE SERVER external_files FOREIGN DATA WRAPPER file_fdw;

-- Directory objects ("create or replace directory D as '/path'"), by upper-case name.
CREATE TABLE public.all_directories (
  owner varchar NOT NULL DEFAULT 'SYS',
  directory_name varchar PRIMARY KEY,
  directory_path varchar NOT NULL
);

-- The catalogue as Oracle shows it: unquoted names in upper case. A user is a login
-- role with a schema of the same name.
CREATE VIEW public.all_users AS
  SELECT upper(r.rolname)::varchar AS username, r.oid::bigint AS user_id
  FROM pg_roles r
  WHERE r.rolcanlogin;

-- The tables, views and sequences of the current user.
CREATE VIEW public.cat AS
  SELECT upper(c.relname)::varchar AS table_name,
         (CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'S' THEN 'SEQUENCE' ELSE 'TABLE' END)::varchar
           AS table_type
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_user AND c.relkind IN ('r', 'p', 'f', 'v', 'S');

CREATE VIEW public.all_objects AS
  SELECT upper(n.nspname)::varchar AS owner, upper(c.relname)::varchar AS object_name,
         (CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'S' THEN 'SEQUENCE' WHEN 'i' THEN 'INDEX'
                         ELSE 'TABLE' END)::varchar AS object_type
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('r', 'p', 'f', 'v', 'S', 'i')
    AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast');

CREATE VIEW public.dual AS SELECT 'X'::varchar AS dummy;

GRANT SELECT ON public.all_directories, public.all_users, public.cat, public.all_objects,
  public.dual TO PUBLIC;

-- The administrator of the configuration: Oracle's DBA role is a superuser here.
CREATE ROLE :"admin" LOGIN SUPERUSER PASSWORD :'password';
CREATE SCHEMA AUTHORIZATION :"admin";
