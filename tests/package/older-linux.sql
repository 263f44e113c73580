-- Beside the demo's table: the column kinds it lacks (scaled integers read as
-- fixed point and as floating point, binary data, a second character set).
-- Read by isql-fb with the connection character set UTF8.
CREATE TABLE KINDS (
  ID      INTEGER NOT NULL PRIMARY KEY,
  SMALL   NUMERIC(4,1),
  CENTS   DECIMAL(9,2),
  FOUR    NUMERIC(18,4),
  SIX     NUMERIC(18,6),
  EIGHT   NUMERIC(9,8),
  RAW     BLOB SUB_TYPE BINARY,
  LABEL   VARCHAR(20) CHARACTER SET UTF8,
  CODE    CHAR(3) CHARACTER SET OCTETS
);

INSERT INTO KINDS VALUES (1, -12.3, 1234567.89, 123456789012.3456, -123456789012.345678,
  0.12345678, x'00FF10', 'Ёлка №1', x'414243');
INSERT INTO KINDS VALUES (2, 999.9, -0.01, -0.0001, 0.000001, -9.99999999, x'', '', x'000000');
INSERT INTO KINDS VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
COMMIT;
