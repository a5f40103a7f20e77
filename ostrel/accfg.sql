-- The accfg database of the web application, as far as ostrel reads it: the
-- enterprise users, each by the checksum of its mobile number (bits 31..30 the
-- leading group 13/14/15/18, bits 29..0 the other nine digits).
create database if not exists accfg default character set utf8mb4;
use accfg;
create table if not exists EnterpriseUser (
  crc int unsigned not null primary key,
  name varchar(64) not null
);
insert ignore into EnterpriseUser (crc, name) values
  (805710001, 'Hangzhou Harbour Logistics'),
  (1597198613, 'Westlake Tea Trading'),
  (3059829326, 'Qiantang Bridge Works'),
  (3878325595, 'Ningbo Port Services');
