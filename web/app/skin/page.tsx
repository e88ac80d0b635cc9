import { SkinsPage } from "@/components/skins/skins-page";

export default SkinsPage;
