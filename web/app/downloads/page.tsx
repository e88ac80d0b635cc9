import { DownloadsPage } from "@/components/downloads/downloads-page";

export default DownloadsPage;
