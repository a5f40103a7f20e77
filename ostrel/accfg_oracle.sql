-- The accfg schema on Oracle, as far as ostrel reads it; run as the user accfg
-- (created with the configured set_password). The enterprise users, each by
-- the checksum of its mobile number (bits 31..30 the leading group
-- 13/14/15/18, bits 29..0 the other nine digits).
create table EnterpriseUser (
  crc NUMERIC(10) not null primary key,
  name VARCHAR(64) not null
);
insert into EnterpriseUser (crc, name) values (805710001, 'Hangzhou Harbour Logistics');
insert into EnterpriseUser (crc, name) values (1597198613, 'Westlake Tea Trading');
insert into EnterpriseUser (crc, name) values (3059829326, 'Qiantang Bridge Works');
insert into EnterpriseUser (crc, name) values (3878325595, 'Ningbo Port Services');
commit;
