-- A small database with every column kind the add-in writes, and Cyrillic text.
-- Read by isql-fb with the connection character set UTF8.
CREATE TABLE CUSTOMERS (
  ID        INTEGER NOT NULL PRIMARY KEY,
  NAME      VARCHAR(60),
  CITY      CHAR(12),
  BALANCE   NUMERIC(15,2),
  RATING    DOUBLE PRECISION,
  DISCOUNT  FLOAT,
  VISITS    SMALLINT,
  TURNOVER  BIGINT,
  BORN      DATE,
  OPENS_AT  TIME,
  CREATED   TIMESTAMP,
  NOTE      BLOB SUB_TYPE TEXT
);

INSERT INTO CUSTOMERS VALUES (1, 'ООО "Ромашка"', 'Москва', 12500.50, 4.75, 0.1, 12, 9000000000,
  '1985-03-01', '09:00:00', '2024-03-01 14:05:09', 'Постоянный клиент & партнёр <VIP>');
INSERT INTO CUSTOMERS VALUES (2, 'Smith & Sons', 'London', -0.05, 1.0E20, 3.14, -32768, -9223372036854775808,
  '1899-12-29', '00:00:00', '1899-12-29 06:00:00', 'It''s "quoted"');
INSERT INTO CUSTOMERS VALUES (3, 'Иванов И. И.', NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL);
COMMIT;
