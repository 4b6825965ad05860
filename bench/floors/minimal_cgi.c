/* The cheapest CGI answer: one fixed response, the same bytes as the schema
   versions answer, written with stdio. Every program that needs neither the
   bus nor the store is measured against it. */
#include <stdio.h>

/* SCHEMA_HOST: the build's schema-location host, set by bench/CMakeLists.txt. */

int main(void) {
  fputs("Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n",
        stdout);
  printf("<TemperatureResponse SchemaVersion=\"%.1f\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"http://" SCHEMA_HOST
         "/selvo/http_cgi/Temperature1.xsd\">",
         1.0);
  fputs("<SchemaVersionsSuccess><SchemaVersion><VersionNumber>1.0</VersionNumber>"
        "<Deprecated>false</Deprecated></SchemaVersion></SchemaVersionsSuccess>"
        "</TemperatureResponse>\r\n",
        stdout);
  return 0;
}
