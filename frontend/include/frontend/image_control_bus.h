/* Where the image-control service is on the bus: the one definition of its
   names, for the client in the front end, the simulated service, the tests'
   stand-in and the bench floor (C as well as C++), and for scripts/serve,
   which reads the service name from this file. */
#ifndef FRONTEND_IMAGE_CONTROL_BUS_H
#define FRONTEND_IMAGE_CONTROL_BUS_H

#define IMAGE_CONTROL_SERVICE "com.korrin.ImageControl"
#define IMAGE_CONTROL_PATH "/com/korrin/ImageControl"
/* The interface that holds the service's properties has the bus name's text. */
#define IMAGE_CONTROL_INTERFACE IMAGE_CONTROL_SERVICE

/* Its two string properties. */
#define IMAGE_CONTROL_ZONE_TEMPERATURES "ZoneTemperatures"
#define IMAGE_CONTROL_SPOT_TEMPERATURE "SpotTemperature"

#endif
